// window.cpp - the output step: the window's new bytes, or a large read's, into the CRC-32 and the count.
#include "window.h"

#include "crc32.h"

#include <cassert>
#include <cstring>

uch *directstart;
unsigned crclag;

namespace {

// A long run: folded and moved in one pass.
__attribute__((noinline)) void deliverrun(const uch *s, unsigned length) {
  updcrccopy(reinterpret_cast<uch *>(outbuf), s, length);
}

} // namespace

void copyout() {
  if (crclag) { // the bytes before outpos that short reads delivered
    updcrc(slide + outpos - crclag, crclag);
    crclag = 0;
  }
  assert(outpos <= wp && wp <= WSIZE);
  unsigned length = wp - outpos;
  if (length == 0)
    return;
  const uch *s = slide + outpos;
  if (length < 8) {
    // Small reads deliver a byte or a few at a time: fold and copy them in place.
    char *o = outbuf;
    ulg c = curr_crc;
    for (unsigned j = 0; j < length; j++) {
      c = crc_32_tab[(c ^ s[j]) & 0xFF] ^ (c >> 8);
      o[j] = static_cast<char>(s[j]);
    }
    curr_crc = c;
  } else {
    deliverrun(s, length);
  }
  outbuf += length;
  outpos = static_cast<ush>(outpos + length);
  outsiz += length;
}

void flushdirect() {
  uch *end = reinterpret_cast<uch *>(outbuf);
  unsigned n = static_cast<unsigned>(end - directstart);
  updcrc(directstart, n);
  outsiz += n;
  unsigned m = n < WSIZE ? n : WSIZE;
  unsigned pos = (wp + n - m) & (WSIZE - 1);
  unsigned first = WSIZE - pos < m ? WSIZE - pos : m;
  std::memcpy(slide + pos, end - m, first);
  std::memcpy(slide, end - m + first, m - first);
  wp = (wp + n) & (WSIZE - 1);
  outpos = static_cast<ush>(wp);
  directstart = nullptr;
}
