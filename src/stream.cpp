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

// The bytes getlg found missing at the input's end, since it was last cleared.
unsigned lgmissing;

int stick(int code) {
  zipstuck = true;
  stuckerr = code;
  lzerror = code;
  return -1;
}

int headerfail(int code, int reason) {
  lzerror = code;
  lzreason = reason;
  return -1;
}

// Takes a zero-terminated field of a gzip header, kept in to (VEKUNZX_NAME_MAX bytes, zero-terminated, cut
// where it is longer); its whole length to *len. 0, or -1 where the input ended first.
int takestring(char *to, unsigned *len) {
  unsigned n = 0;
  int c;
  while ((c = fetchbyte()) > 0) {
    if (n < VEKUNZX_NAME_MAX - 1)
      to[n] = static_cast<char>(c);
    n++;
  }
  to[n < VEKUNZX_NAME_MAX - 1 ? n : VEKUNZX_NAME_MAX - 1] = 0;
  *len = n;
  return c < 0 ? -1 : 0;
}

// Takes n bytes of the input, the first of them kept in to (cut as takestring cuts); the last byte, 0 for none,
// or -1 where the input ended first.
int takebytes(char *to, unsigned n) {
  int c = 0;
  for (unsigned i = 0; i < n; i++) {
    c = fetchbyte();
    if (c < 0)
      return -1;
    if (i < VEKUNZX_NAME_MAX - 1)
      to[i] = static_cast<char>(c);
  }
  to[n < VEKUNZX_NAME_MAX - 1 ? n : VEKUNZX_NAME_MAX - 1] = 0;
  return c;
}

// A little-endian field of n bytes (at most 8); -1 where the input ended inside it.
std::int64_t takefield(unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; i++) {
    int c = fetchbyte();
    if (c < 0)
      return -1;
    v |= static_cast<std::uint64_t>(c) << (8 * i);
  }
  return static_cast<std::int64_t>(v);
}

// Seconds since 1970 of an MS-DOS date and time, taken as UTC; -1 for no date.
std::int64_t dostime(unsigned date, unsigned time) {
  if (date == 0)
    return -1;
  // Days from the civil date, with March the first month so that a leap day ends the year.
  int y = 1980 + static_cast<int>(date >> 9);
  unsigned m = (date >> 5) & 0xF;
  unsigned d = date & 0x1F;
  y -= m <= 2;
  int era = y / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

// The gzip header after its magic: its fields, the refused flags, the optional fields. 0, or -1 with lzerror.
int readgzipheader() {
  int method = fetchbyte();
  int flags = fetchbyte();
  zmethod = static_cast<ush>(method);
  zipflags = static_cast<ush>(flags);
  if (zipflags & GZ_FREFUSED)
    return headerfail(LZ_E_METHOD, flags < 0          ? VEKUNZX_E_HEADER_CUT
                                   : flags & GZ_FHCRC ? VEKUNZX_E_FHCRC
                                                      : VEKUNZX_E_FLAGS);
  std::int64_t mtime = takefield(4);
  int xfl = fetchbyte();
  int os = fetchbyte();
  if (mtime < 0 || xfl < 0 || os < 0)
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  zmtime = mtime ? mtime : -1;
  zos = os;
  if ((zipflags & GZ_FEXTRA) && skip(getsh()))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  if ((zipflags & GZ_FNAME) && takestring(zipname, &znamelen))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  unsigned commentlen;
  if ((zipflags & GZ_FCOMMENT) && takestring(zipcomment, &commentlen))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  return 0;
}

// A zip local header's extra field of n bytes: a zip64 field (tag 1) marks the member and gives its sizes.
// 0, or -1 where the input ended inside it.
int readzipextra(unsigned n) {
  while (n >= 4) {
    std::int64_t tag = takefield(2);
    std::int64_t size = takefield(2);
    if (tag < 0 || size < 0)
      return -1;
    unsigned len = static_cast<unsigned>(size);
    n -= 4;
    if (len > n)
      len = n;
    n -= len;
    if (tag == ZIP64_EXTRA_TAG) {
      zip64 = true;
      if (len >= 8) {
        zusize64 = takefield(8);
        if (zusize64 < 0)
          return -1;
        len -= 8;
      }
    }
    if (skip(static_cast<int>(len)))
      return -1;
  }
  return skip(static_cast<int>(n));
}

// The zip local header after its signature. 0, or -1 with lzerror.
int readzipheader() {
  if (skip(2)) // version needed to extract
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  zipflags = getsh();
  if (zipflags & ZIP_FREFUSED)
    return headerfail(LZ_E_METHOD, (zipflags & ZIP_FENCRYPTED)             ? VEKUNZX_E_ENCRYPTED
                                   : (zipflags & ZIP_FUNREAD) == ZIP_FUTF8 ? VEKUNZX_E_UTF8
                                                                           : VEKUNZX_E_FLAGS);
  zmethod = getsh();
  std::int64_t time = takefield(2);
  std::int64_t date = takefield(2);
  if (time < 0 || date < 0)
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  zmtime = dostime(static_cast<unsigned>(date), static_cast<unsigned>(time));
  crc32val = getlg();
  zcsize = getlg();
  srcsize = getlg();
  zip64 = zcsize == 0xFFFFFFFF || srcsize == 0xFFFFFFFF;
  unsigned n = getsh(); // name length
  unsigned m = getsh(); // extra field length
  if (n + m > ZIP_NAMES_MAX)
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_ZIP_LONG);
  znamelen = n;
  int last = takebytes(zipname, n);
  if (last < 0 || readzipextra(m))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  // A directory, stored or deflated, holds no data: the member the archive is about comes after it.
  zipdirectory = last == '/';
  return 0;
}

// Parses the container header; 0, or -1 with lzerror LZ_E_MAGIC, LZ_E_METHOD or LZ_E_HDREOF.
__attribute__((noinline)) int readheader() {
  zipname[0] = 0;
  zipcomment[0] = 0;
  znamelen = 0;
  zmtime = -1;
  zos = -1;
  zcsize = 0;
  zip64 = false;
  zusize64 = -1;
  zipdirectory = false;
  ush id = getsh();
  if (ziptype == ZT_GZIP) {
    if (id != GZ_MAGIC)
      return headerfail(LZ_E_MAGIC, VEKUNZX_E_FORMAT);
  } else if (ziptype == ZT_ZIP) {
    if (id != ZIP_LOCAL_SIG_LO || getsh() != ZIP_LOCAL_SIG_HI)
      return headerfail(LZ_E_MAGIC, VEKUNZX_E_FORMAT);
  } else if (id == ZIP_LOCAL_SIG_LO && getsh() == ZIP_LOCAL_SIG_HI) {
    ziptype = ZT_ZIP;
  } else if (id == GZ_MAGIC) {
    ziptype = ZT_GZIP;
  } else {
    return headerfail(LZ_E_MAGIC, VEKUNZX_E_FORMAT);
  }
  if (ziptype == ZT_GZIP ? readgzipheader() : readzipheader())
    return -1;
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

char zipname[VEKUNZX_NAME_MAX];
char zipcomment[VEKUNZX_NAME_MAX];
unsigned znamelen;
std::int64_t zmtime = -1;
int zos = -1;
ulg zcsize;
bool zip64;
std::int64_t zusize64 = -1;
bool zipdirectory;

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
  wp = 0;
  bb = 0;
  bk = 0;
  bover = 0;
  outpos = 0;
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
  for (; i < 32; i += 8) {
    int c = fetchbyte();
    lgmissing += c < 0;
    l |= static_cast<ulg>(static_cast<unsigned>(c) & 0xFF) << i;
  }
  return l;
}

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
  unsigned count = 0;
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
    if (zipstate & ZS_INMATCH)
      r = readpending(buffer, length);
    else if (block == (ZS_BLKINIT | ZS_STORED))
      r = readstored(buffer, length);
    else if (length == 1 && (block == (ZS_BLKINIT | ZS_FIXED) || block == (ZS_BLKINIT | ZS_DYNAMIC)))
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
