// stream.cpp - the stream reader: opening and releasing the stream, gzip and
// zip containers, the read driver over DEFLATE blocks, and the verification at close.
#include "stream.h"

#include "crc32.h"
#include "inflate.h"
#include "lzerror.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A read that failed inside the compressed data leaves the stream unreadable:
// the failed block's tables are gone, so every later read fails the same way.
bool zipstuck;
int stuckerr;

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

// Parses the container header; 0, or -1 with lzerror 2, 3 or 4.
__attribute__((noinline)) int readheader() {
  ush id = getsh();
  if (ziptype == ZT_GZIP) {
    if (id != 0x8B1F)
      return headerfail(LZ_E_MAGIC);
  } else if (ziptype == ZT_ZIP) {
    if (id != 0x4B50 || getsh() != 0x0403)
      return headerfail(LZ_E_MAGIC);
  } else if (id == 0x4B50 && getsh() == 0x0403) {
    ziptype = ZT_ZIP;
  } else if (id == 0x8B1F) {
    ziptype = ZT_GZIP;
  } else {
    return headerfail(LZ_E_MAGIC);
  }

  if (ziptype == ZT_GZIP) {
    zmethod = static_cast<ush>(fetchbyte());
    zipflags = static_cast<ush>(fetchbyte());
    if (zipflags & 0xE2) // header CRC and reserved flag bits
      return headerfail(LZ_E_METHOD);
    if (skip(6))
      return headerfail(LZ_E_HDREOF);
    if ((zipflags & 0x04) && skip(getsh()))
      return headerfail(LZ_E_HDREOF);
    if ((zipflags & 0x08) && skipstring())
      return headerfail(LZ_E_HDREOF);
    if ((zipflags & 0x10) && skipstring())
      return headerfail(LZ_E_HDREOF);
  } else {
    if (skip(2))
      return headerfail(LZ_E_HDREOF);
    zipflags = getsh();
    if (zipflags & 0x1FF1) // encryption and the flags of features not read here
      return headerfail(LZ_E_METHOD);
    zmethod = getsh();
    if (skip(4))
      return headerfail(LZ_E_HDREOF);
    crc32val = getlg();
    getlg();
    srcsize = getlg();
    unsigned n = getsh();
    unsigned m = getsh();
    if (n + m + 30 > 65535)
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
  unsigned t = (b & 3) + 1;
  if (t == 4)
    return stick(LZ_E_DATA);
  dropbits(b, k, 2);
  if (pastend(k)) // the input ended before this block
    return stick(LZ_E_DATA);
  zipstate |= static_cast<uch>(t);
  bb = b;
  bk = k;
  return 0;
}

void release() {
  unzfree();
  zipstate = 0;
  attachinput(nullptr);
  zipstuck = false;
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
    return 1;
  }
  attachinput(inp_port);
  zipstate = 0;
  ziptype = static_cast<signed char>(ztype & 0xFF);
  outsiz = 0;
  crcbegin();
  crclag = 0;
  wp = 0;
  bb = 0;
  bk = 0;
  bover = 0;
  outpos = 0;
  zipstuck = false;
  return 0;
}

void unzfree() {
  if (slide) {
    std::free(slide);
    slide = nullptr;
    // The stream's history is gone with the window: a stream still to be
    // decoded can no longer be read. One whose data has ended needs no window.
    bool ended = (zipstate & ZS_LASTBLK) && !(zipstate & ZS_BTYPE);
    if (zip_inp_port && (zipstate & ZS_HDRDONE) && !ended && !zipstuck) {
      zipstuck = true;
      stuckerr = LZ_E_UNINIT;
    }
  }
  if (tl)
    huft_free(&tl);
  if (td)
    huft_free(&td);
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
  if (zmethod != 8) {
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
    int r;
    switch (zipstate & ZS_BTYPE) {
    case 1:
      r = inflate_stored(length - count);
      break;
    case 2:
      r = inflate_fixed(length - count);
      break;
    default:
      r = inflate_dynamic(length - count);
      break;
    }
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
  if (length - 1 < 8 && (zipstate & ZS_HDRDONE) && zmethod == 8 && !zipstuck) { // 1 to 8 bytes
    if (zipstate & ZS_INMATCH)
      r = readpending(buffer, length);
    else if ((zipstate & (ZS_BTYPE | ZS_BLKINIT)) == (ZS_BLKINIT | 1))
      r = readstored(buffer, length);
    else if (length == 1 && (zipstate & (ZS_BTYPE | ZS_BLKINIT)) >= (ZS_BLKINIT | 2))
      r = readsymbol(buffer);
  }
  if (r < 0)
    r = readblocks(buffer, length);
  // After a failed read of the input file nothing that follows is known, not
  // even the bytes fetched only to look ahead: the stream fails there, and
  // every later read with it.
  return inerror ? stick(LZ_E_INTERNAL) : r;
}

int unzclose() {
  int result = -1;
  int drained = 0;
  char scratch[16];
  lzerror = LZ_E_UNINIT;

  if (!slide || !zip_inp_port || !(zipstate & ZS_HDRDONE))
    goto done;
  if (!(zipstate & ZS_LASTBLK)) {
    lzerror = result = LZ_E_MORE;
    goto done;
  }
  // A stream whose data failed to decode cannot verify, even when the
  // failure left no block to drain.
  if (zipstuck) {
    lzerror = stuckerr;
    goto done;
  }
  if (zipstate & ZS_BTYPE) {
    int r;
    while ((r = unzread(scratch, sizeof scratch)) == static_cast<int>(sizeof scratch))
      drained += r;
    if (r < 0)
      goto done;
    drained += r;
  }

  // The read that saw the final block end, or the drain, ran the output step, which folds in what the
  // short reads left out.
  assert(crclag == 0);
  if (ziptype == ZT_GZIP) {
    crc32val = getlg();
    srcsize = getlg();
  } else if (ziptype == ZT_ZIP) {
    if (zipflags & 0x0008) {
      ulg w = getlg();
      if (w == 0x08074B50) {
        ulg c = getlg();
        crc32val = c;
        if (c == getcrc()) { // the descriptor has its signature
          getlg();
          srcsize = getlg();
          goto verify;
        }
        crc32val = w; // no signature: the word was the CRC, c the compressed size
        srcsize = getlg();
      } else {
        getlg();
        crc32val = w;
        srcsize = getlg();
      }
    }
  } else {
    lzerror = LZ_E_UNINIT;
    goto done;
  }

verify:
  if (inerror) { // the trailer could not be read
    lzerror = LZ_E_INTERNAL;
    goto done;
  }
  if (getcrc() != crc32val) {
    lzerror = LZ_E_CRC;
    goto done;
  }
  if (outsiz != srcsize) {
    lzerror = LZ_E_SIZE;
    goto done;
  }
  if (ziptype == ZT_ZIP) {
    ulg w = getlg();
    if (inerror) {
      lzerror = LZ_E_INTERNAL;
      goto done;
    }
    if (w != 0x02014B50) {
      lzerror = result = (w == 0x04034B50) ? LZ_E_MORE : LZ_E_DATA;
      goto done;
    }
  }
  result = 0;
  if (drained != 0)
    lzerror = result = LZ_E_MORE;

done:
  release();
  return result;
}
