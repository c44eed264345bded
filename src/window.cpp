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

void deliver(unsigned length) {
  if (crclag) { // the bytes before outpos that short reads delivered
    updcrc(slide + outpos - crclag, crclag);
    crclag = 0;
  }
  assert(outpos + length <= wp && wp <= WBUF);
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
  outpos += length;
  outsiz += length;
}

unsigned serveahead(unsigned length) {
  unsigned n = wp - outpos < length ? wp - outpos : length;
  deliver(n);
  return n;
}

void flushdirect() {
  uch *end = reinterpret_cast<uch *>(outbuf);
  unsigned n = static_cast<unsigned>(end - directstart);
  updcrc(directstart, n);
  outsiz += n;
  if (n >= WSIZE) {
    std::memcpy(slide, end - WSIZE, WSIZE);
    wp = WSIZE;
  } else if (wp + n < WBUF) {
    std::memcpy(slide + wp, directstart, n);
    wp += n;
  } else { // the history kept from the window, then the n bytes
    std::memmove(slide, slide + wp - (WSIZE - n), WSIZE - n);
    std::memcpy(slide + WSIZE - n, directstart, n);
    wp = WSIZE;
  }
  outpos = wp;
  directstart = nullptr;
}
