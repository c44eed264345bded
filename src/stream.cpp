// stream.cpp - the stream reader: opening and releasing the stream, gzip and
// zip containers, the read driver over DEFLATE blocks, and the verification at close.
#include "stream.h"

#include "containers.h"
#include "crc32.h"
#include "inflate.h"
#include "lzerror.h"
#include "vekunz.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

// The open's and the close's results other than success and -1 are the error code that the call records.
static_assert(VEKUNZ_OPEN_NOMEM == LZ_E_NOMEM, "an open without a window");
static_assert(VEKUNZ_CLOSE_UNKNOWN_NEXT == LZ_E_DATA, "an unknown record after a zip member is invalid data");
static_assert(VEKUNZ_CLOSE_MORE == LZ_E_MORE, "more data at the close");

namespace {

// A read that failed inside the compressed data leaves the stream unreadable:
// the decoder stopped inside the failed symbol, so every later read fails the same way.
bool zipstuck;
int stuckerr;

// Where the last gzip member a close verified ended in its input; -1 when there is none.
std::int64_t memberend = -1;

int stick(int code) {
  zipstuck = true;
  stuckerr = code;
  lzerror = code;
  return -1;
}

int headerfail(int code) {
  lzerror = code;
  return -1;
}

// Skips a zero-terminated field of a gzip header.
int skipstring() {
  int c;
  do {
    c = fetchbyte();
    if (c < 0)
      return -1;
  } while (c != 0);
  return 0;
}

// Parses the container header; 0, or -1 with lzerror LZ_E_MAGIC, LZ_E_METHOD or LZ_E_HDREOF.
__attribute__((noinline)) int readheader() {
  ush id = getsh();
  if (ziptype == ZT_GZIP) {
    if (id != GZ_MAGIC)
      return headerfail(LZ_E_MAGIC);
  } else if (ziptype == ZT_ZIP) {
    if (id != ZIP_LOCAL_SIG_LO || getsh() != ZIP_LOCAL_SIG_HI)
      return headerfail(LZ_E_MAGIC);
  } else if (id == ZIP_LOCAL_SIG_LO && getsh() == ZIP_LOCAL_SIG_HI) {
    ziptype = ZT_ZIP;
  } else if (id == GZ_MAGIC) {
    ziptype = ZT_GZIP;
  } else {
    return headerfail(LZ_E_MAGIC);
  }

  if (ziptype == ZT_GZIP) {
    zmethod = static_cast<ush>(fetchbyte());
    zipflags = static_cast<ush>(fetchbyte());
    if (zipflags & GZ_FREFUSED)
      return headerfail(LZ_E_METHOD);
    if (skip(6)) // MTIME, XFL, OS
      return headerfail(LZ_E_HDREOF);
    if ((zipflags & GZ_FEXTRA) && skip(getsh()))
      return headerfail(LZ_E_HDREOF);
    if ((zipflags & GZ_FNAME) && skipstring())
      return headerfail(LZ_E_HDREOF);
    if ((zipflags & GZ_FCOMMENT) && skipstring())
      return headerfail(LZ_E_HDREOF);
  } else {
    if (skip(2)) // version needed to extract
      return headerfail(LZ_E_HDREOF);
    zipflags = getsh();
    if (zipflags & ZIP_FREFUSED)
      return headerfail(LZ_E_METHOD);
    zmethod = getsh();
    if (skip(4)) // modification time and date
      return headerfail(LZ_E_HDREOF);
    crc32val = getlg();
    getlg(); // compressed size
    srcsize = getlg();
    unsigned n = getsh(); // name length
    unsigned m = getsh(); // extra field length
    if (n + m > ZIP_NAMES_MAX)
      return headerfail(LZ_E_HDREOF);
    if (skip(static_cast<int>(n + m)))
      return headerfail(LZ_E_HDREOF);
  }
  zipstate |= ZS_HDRDONE;
  return 0;
}

// Reads the header of the next block into zipstate; 0, or -1 with lzerror set.
__attribute__((noinline)) int readblockheader() {
  ulg b = bb;
  unsigned k = bk;
  fillbits(b, k, 1);
  if (b & 1)
    zipstate |= ZS_LASTBLK;
  dropbits(b, k, 1);
  fillbits(b, k, 2);
  unsigned btype = b & 3;
  if (btype == 3) // reserved
    return stick(LZ_E_DATA);
  dropbits(b, k, 2);
  if (pastend(k)) // the input ended before this block
    return stick(LZ_E_DATA);
  zipstate |= static_cast<uch>(ZS_STORED + btype);
  bb = b;
  bk = k;
  return 0;
}

// Ends the attached stream: nothing more is read from its input.
void endstream() {
  zipstate = 0;
  attachinput(nullptr);
  zipstuck = false;
}

void release() {
  unzfree();
  endstream();
}

} // namespace

int unzalloc() {
  if (!slide) {
    slide = static_cast<uch *>(std::malloc(WSIZE));
    // A cleared window keeps matches that reach back before a stream's first
    // byte from copying earlier data of the process.
    if (slide)
      std::memset(slide, 0, WSIZE);
  }
  return slide ? 0 : 1;
}

int unzopen(std::FILE *inp_port, int ztype) {
  lzerror = LZ_E_UNINIT;
  if (unzalloc()) {
    lzerror = LZ_E_NOMEM;
    return VEKUNZ_OPEN_NOMEM;
  }
  attachinput(inp_port);
  zipstate = 0;
  ziptype = static_cast<signed char>(ztype & 0xFF);
  outsiz = 0;
  crcbegin();
  crclag = 0;
  directstart = nullptr;
  wp = 0;
  bb = 0;
  bk = 0;
  bover = 0;
  outpos = 0;
  zipstuck = false;
  memberend = -1;
  return VEKUNZ_OPEN_OK;
}

void unzfree() {
  if (slide) {
    std::free(slide);
    slide = nullptr;
  }
  // A stream still attached ends with its window, wherever it stands: one rule for the host, and no stream
  // goes on or verifies with a history that is gone, or with a new window that a later alloc makes.
  if (zip_inp_port)
    endstream();
}

void unzdetach() { release(); }

int skip(int n) {
  while (n-- > 0)
    if (fetchbyte() < 0)
      return -1;
  return 0;
}

ush getsh() {
  unsigned lo = static_cast<unsigned>(fetchbyte()) & 0xFF;
  unsigned hi = static_cast<unsigned>(fetchbyte()) & 0xFF;
  return static_cast<ush>(lo | hi << 8);
}

ulg getlg() {
  ulg l = 0;
  unsigned i = 0;
  if (bk) {
    // Whole bytes still buffered come first; the rest of a partly read byte is dropped.
    i = bk & ~7u;
    l = bb >> (bk & 7);
    bb = 0;
    bk = 0;
    bover = 0;
  }
  for (; i < 32; i += 8)
    l |= static_cast<ulg>(static_cast<unsigned>(fetchbyte()) & 0xFF) << i;
  return l;
}

namespace {

// The read driver's block loop, for every read that the short paths of unzread do not serve.
__attribute__((noinline)) int readblocks(char *buffer, unsigned length) {
  if (length > static_cast<unsigned>(INT_MAX)) { // the count could not be returned
    lzerror = LZ_E_INTERNAL;
    return -1;
  }
  if (!(zipstate & ZS_HDRDONE)) {
    if (!slide || !zip_inp_port) {
      lzerror = LZ_E_UNINIT;
      return -1;
    }
    if (readheader())
      return -1;
  }
  if (zmethod != ZM_DEFLATE) {
    lzerror = LZ_E_METHOD;
    return -1;
  }
  if (zipstuck) {
    lzerror = stuckerr;
    return -1;
  }
  outbuf = buffer;
  unsigned count = 0;
  for (;;) {
    if (!(zipstate & ZS_BTYPE)) {
      if (zipstate & ZS_LASTBLK)
        return static_cast<int>(count);
      if (readblockheader())
        return -1;
    }
    int r = (zipstate & ZS_BTYPE) == ZS_STORED ? inflate_stored(length - count) : inflate_huffman(length - count);
    if (r < 0)
      return stick(lzerror);
    if (r == 0 && (zipstate & ZS_LASTBLK))
      return static_cast<int>(count);
    count += static_cast<unsigned>(r);
    if (count >= length)
      return static_cast<int>(count);
  }
}

} // namespace

int unzread(char *buffer, unsigned length) {
  // A small read inside a match or a stored block copies its bytes at once, and a one-byte read between
  // symbols decodes one; only where the checks of readblocks would pass.
  int r = -1;
  if (length - 1 < 8 && (zipstate & ZS_HDRDONE) && zmethod == ZM_DEFLATE && !zipstuck) { // 1 to 8 bytes
    uch block = zipstate & (ZS_BTYPE | ZS_BLKINIT);
    if (zipstate & ZS_INMATCH)
      r = readpending(buffer, length);
    else if (block == (ZS_BLKINIT | ZS_STORED))
      r = readstored(buffer, length);
    else if (length == 1 && (block == (ZS_BLKINIT | ZS_FIXED) || block == (ZS_BLKINIT | ZS_DYNAMIC)))
      r = readsymbol(buffer);
  }
  if (r < 0)
    r = readblocks(buffer, length);
  // After a failed read of the input file nothing that follows is known, not
  // even the bytes fetched only to look ahead: the stream fails there, and
  // every later read with it.
  return inerror ? stick(LZ_E_INTERNAL) : r;
}

namespace {

// The steps of the close. Each that can fail sets lzerror and returns -1.

// Decodes what the host left unread of the final block, through the read path, so that the CRC-32 and the
// length cover all of the data: the count drained, or -1.
int drain() {
  int drained = 0;
  if (zipstate & ZS_BTYPE) {
    char scratch[16];
    int r;
    while ((r = unzread(scratch, sizeof scratch)) == static_cast<int>(sizeof scratch))
      drained += r;
    if (r < 0)
      return -1;
    drained += r;
  }
  return drained;
}

// A zip member's data descriptor: CRC-32, compressed size and uncompressed size, after an optional signature.
// A descriptor without the signature whose CRC-32 happens to equal it is told apart by the word after it,
// which is then the compressed size and, in general, not the CRC-32 of the data.
void readdescriptor() {
  ulg w = getlg();
  if (w == ZIP_DESCRIPTOR_SIG) {
    ulg c = getlg();
    if (c == getcrc()) { // the signature, then the CRC-32
      crc32val = c;
      getlg(); // compressed size
      srcsize = getlg();
      return;
    }
    crc32val = w; // no signature: the word was the CRC-32, c the compressed size
    srcsize = getlg();
    return;
  }
  getlg(); // compressed size
  crc32val = w;
  srcsize = getlg();
}

// What the container records after the data: the gzip trailer, or the data descriptor of a zip member that
// has one (the local header's values stand otherwise). 0, or -1 where the trailer could not be read.
int readtrailer() {
  if (ziptype == ZT_GZIP) {
    crc32val = getlg();
    srcsize = getlg();
  } else if (ziptype == ZT_ZIP) {
    if (zipflags & ZIP_FDESCRIPTOR)
      readdescriptor();
  } else { // no container: not after a parsed header
    lzerror = LZ_E_UNINIT;
    return -1;
  }
  if (inerror) {
    lzerror = LZ_E_INTERNAL;
    return -1;
  }
  return 0;
}

// The data delivered against what the container records.
int verify() {
  if (getcrc() != crc32val) {
    lzerror = LZ_E_CRC;
    return -1;
  }
  if (outsiz != srcsize) {
    lzerror = LZ_E_SIZE;
    return -1;
  }
  return 0;
}

// The record after a zip member, as the close's result: VEKUNZ_CLOSE_OK for the central directory,
// VEKUNZ_CLOSE_MORE for another member, VEKUNZ_CLOSE_UNKNOWN_NEXT for anything else, VEKUNZ_CLOSE_FAILED where
// it could not be read. A gzip member ends at its trailer: nothing after it is read.
int nextrecord() {
  if (ziptype != ZT_ZIP)
    return VEKUNZ_CLOSE_OK;
  ulg w = getlg();
  if (inerror) {
    lzerror = LZ_E_INTERNAL;
    return VEKUNZ_CLOSE_FAILED;
  }
  if (w == ZIP_CENTRAL_SIG)
    return VEKUNZ_CLOSE_OK;
  return lzerror = w == ZIP_LOCAL_SIG ? LZ_E_MORE : LZ_E_DATA;
}

// The close's result, before the release: one of VEKUNZ_CLOSE_*.
int closestream() {
  if (!slide || !zip_inp_port || !(zipstate & ZS_HDRDONE))
    return VEKUNZ_CLOSE_FAILED;
  if (!(zipstate & ZS_LASTBLK)) // the final block was never reached: nothing is verified
    return lzerror = LZ_E_MORE;
  // A stream whose data failed to decode cannot verify, even when the failure left no block to drain.
  if (zipstuck) {
    lzerror = stuckerr;
    return VEKUNZ_CLOSE_FAILED;
  }
  int drained = drain();
  if (drained < 0)
    return VEKUNZ_CLOSE_FAILED;
  // The read that saw the final block end, or the drain, ran the output step, which folds in what the
  // short reads left out.
  assert(crclag == 0);
  // The trailer starts at the next whole byte: the whole bytes of the input still in the bit buffer are the
  // trailer's first (those past the input's end, bover bits, none of the input's).
  std::int64_t trailer = static_cast<std::int64_t>(inconsumed()) - (static_cast<int>(bk) - static_cast<int>(bover)) / 8;
  if (readtrailer() || verify())
    return VEKUNZ_CLOSE_FAILED;
  int next = nextrecord();
  if (next != VEKUNZ_CLOSE_OK)
    return next;
  if (drained != 0)
    return lzerror = LZ_E_MORE;
  // A trailer that the input ended inside, though its 0xFF bytes verified, gives no end.
  std::int64_t end = trailer + GZ_TRAILER_SIZE;
  if (ziptype == ZT_GZIP && end <= static_cast<std::int64_t>(inread()))
    memberend = end;
  return VEKUNZ_CLOSE_OK;
}

} // namespace

int unzclose() {
  lzerror = LZ_E_UNINIT;
  memberend = -1;
  int result = closestream();
  release();
  return result;
}

std::int64_t unzmemberend() { return memberend; }

void unzbeforefill(void (*hook)()) { beforefill = hook; }
