// stream.cpp - the stream reader: opening and releasing the stream, the read driver over DEFLATE blocks, and
// the verification where the data ends and at close.
#include "stream.h"

#include "containers.h"
#include "crc32.h"
#include "header.h"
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

int stick(int code) {
  zipstuck = true;
  stuckerr = code;
  lzerror = code;
  return -1;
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
  if (btype == 3) { // reserved, unless its bits are past the input's end
    lzreason = pastend(k - 2) ? VEKUNZX_E_TRUNCATED : VEKUNZX_E_BLOCK;
    return stick(LZ_E_DATA);
  }
  dropbits(b, k, 2);
  if (pastend(k)) { // the input ended before this block
    lzreason = VEKUNZX_E_TRUNCATED;
    return stick(LZ_E_DATA);
  }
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
    slide = static_cast<uch *>(std::malloc(WBUF));
    // A cleared window keeps matches that reach back before a stream's first
    // byte from copying earlier data of the process; the rest of it is cleared
    // too, as the fast copies read scratch there before it is written over.
    if (slide)
      std::memset(slide, 0, WBUF);
  }
  return slide ? 0 : 1;
}

namespace {

// A stream's start on the input attached: nothing decoded, nothing delivered.
void beginstream(int ztype) {
  zipstate = 0;
  ziptype = static_cast<signed char>(ztype & 0xFF);
  outsiz = 0;
  crcbegin();
  crclag = 0;
  directstart = nullptr;
  readstart = nullptr;
  wp = WSIZE; // after the history, zeros before the stream's first byte
  bb = 0;
  bk = 0;
  bover = 0;
  outpos = WSIZE;
  zipstuck = false;
  lzreason = VEKUNZX_OK;
}

} // namespace

int unzopen(std::FILE *inp_port, int ztype) {
  lzerror = LZ_E_UNINIT;
  if (unzalloc()) {
    lzerror = LZ_E_NOMEM;
    return VEKUNZ_OPEN_NOMEM;
  }
  attachinput(inp_port);
  extended = false;
  beginstream(ztype);
  return VEKUNZ_OPEN_OK;
}

int unzopenreader(inputreader read, bool (*ready)(), void *ctx, int ztype) {
  lzerror = LZ_E_UNINIT;
  if (unzalloc()) {
    lzerror = LZ_E_NOMEM;
    return VEKUNZ_OPEN_NOMEM;
  }
  attachreader(read, ready, ctx);
  extended = true;
  beginstream(ztype);
  return VEKUNZ_OPEN_OK;
}

void unzrestart() {
  assert(slide && inputattached());
  // A match that reaches back before the member's first byte copies zeros, as in the first member.
  std::memset(slide, 0, WSIZE);
  beginstream(ZT_GZIP);
}

int unzheader() {
  if (zipstate & ZS_HDRDONE)
    return 0;
  if (!slide || !inputattached()) {
    lzerror = LZ_E_UNINIT;
    return -1;
  }
  return readheader();
}

void unzfree() {
  if (slide) {
    std::free(slide);
    slide = nullptr;
  }
  // A stream still attached ends with its window, wherever it stands: one rule for the host, and no stream
  // goes on or verifies with a history that is gone, or with a new window that a later alloc makes.
  if (inputattached())
    endstream();
}

void unzdetach() { release(); }

namespace {

// The bytes the last failed read delivered, from its start; what the read that failed had decoded before
// the fault.
unsigned failcount;

// A read that stops before it would wait for input: the count it delivered. A large read's bytes wait for its
// end, which this is.
int stopped(unsigned count) {
  inputstop = false;
  if (directstart)
    flushdirect();
  return static_cast<int>(count);
}

// The read driver's block loop, for every read that the short paths of unzread do not serve.
__attribute__((noinline)) int readblocks(char *buffer, unsigned length) {
  readstart = nullptr;
  if (length > static_cast<unsigned>(INT_MAX)) { // the count could not be returned
    lzerror = LZ_E_INTERNAL;
    return -1;
  }
  if (unzheader())
    return -1;
  if (zmethod != ZM_DEFLATE) {
    lzerror = LZ_E_METHOD;
    lzreason = VEKUNZX_E_METHOD;
    return -1;
  }
  if (zipstuck) {
    lzerror = stuckerr;
    return -1;
  }
  outbuf = buffer;
  readstart = buffer;
  // Bytes decoded ahead come first; only a request they do not cover decodes more. Where they are, the stream
  // stands inside a block, before its end.
  unsigned count = 0;
  if (outpos < wp) {
    count = serveahead(length);
    if (count == length)
      return static_cast<int>(count);
  }
  for (;;) {
    if (!(zipstate & ZS_BTYPE)) {
      if (zipstate & ZS_LASTBLK)
        return static_cast<int>(count);
      if (stopforinput(3)) // the block header's bits
        return stopped(count);
      if (readblockheader())
        return -1;
    }
    int r = (zipstate & ZS_BTYPE) == ZS_STORED ? inflate_stored(length - count) : inflate_huffman(length - count);
    if (r < 0)
      return stick(lzerror);
    count += static_cast<unsigned>(r);
    if (inputstop) // the block goes on, once input has come
      return stopped(count);
    if (r == 0 && (zipstate & ZS_LASTBLK))
      return static_cast<int>(count);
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
    if (outpos < wp)
      r = readahead(buffer, length);
    else if (zipstate & ZS_INMATCH)
      r = readpending(buffer, length);
    else if (block == (ZS_BLKINIT | ZS_STORED))
      r = readstored(buffer, length);
    else if (length == 1 && (block == (ZS_BLKINIT | ZS_FIXED) || block == (ZS_BLKINIT | ZS_DYNAMIC)) && !aheadroom())
      r = readsymbol(buffer);
  }
  if (r < 0) {
    r = readblocks(buffer, length);
    if (r < 0)
      failcount = readstart ? static_cast<unsigned>(outbuf - readstart) : 0;
  }
  // After a failed read of the input file nothing that follows is known, not
  // even the bytes fetched only to look ahead: the stream fails there, and
  // every later read with it. The extended interface's stream goes on with
  // what it has, up to the first symbol that needs what the read did not give.
  return inerror && !extended ? stick(LZ_E_INTERNAL) : r;
}

int unzfailcount() { return static_cast<int>(failcount); }

bool unzdataended() {
  return (zipstate & (ZS_BTYPE | ZS_LASTBLK | ZS_HDRDONE)) == (ZS_LASTBLK | ZS_HDRDONE) && !zipstuck;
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
  if (readtrailer() || verify())
    return VEKUNZ_CLOSE_FAILED;
  int next = nextrecord();
  if (next != VEKUNZ_CLOSE_OK)
    return next;
  if (drained != 0)
    return lzerror = LZ_E_MORE;
  return VEKUNZ_CLOSE_OK;
}

} // namespace

int unzverify() {
  assert(crclag == 0);
  lgmissing = 0;
  if (readtrailer() || lgmissing) {
    lzreason = VEKUNZX_E_TRUNCATED;
    return -1;
  }
  if (verify()) {
    lzreason = lzerror == LZ_E_CRC ? VEKUNZX_E_CRC : zip64 ? VEKUNZX_E_ZIP64 : VEKUNZX_E_SIZE;
    return -1;
  }
  return 0;
}

int unzclose() {
  lzerror = LZ_E_UNINIT;
  int result = closestream();
  release();
  return result;
}
