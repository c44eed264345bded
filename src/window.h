// window.h - the output step: the bytes decoded, delivered to the caller, into the CRC-32 and the count.
#ifndef VEKUNZ_WINDOW_H
#define VEKUNZ_WINDOW_H

#include "state.h"
#include "types.h"

#include <cstring>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// Delivers the next length window bytes produced since the last delivery to the caller (length at most
// wp - outpos); copyout, all of them.
void deliver(unsigned length);
inline void copyout() { deliver(wp - outpos); }

// The bytes the window holds decoded ahead of the reads (from outpos to wp, between reads) come first: up to
// length of them delivered, their count.
unsigned serveahead(unsigned length);

// Copies up to the end of the window need the window moved right after the write: the output step runs, and
// the last WSIZE bytes, the history, move to the start, both positions with them. True where it moved: the
// window positions the caller holds are then WROOM lower.
inline bool wrapwindow() {
  static_assert(WROOM >= WSIZE, "the history moves to the start without overlapping itself");
  if (wp < WBUF)
    return false;
  copyout();
  std::memcpy(slide, slide + WROOM, WSIZE);
  wp = WSIZE;
  outpos = WSIZE;
  return true;
}

// The first byte that the current read decoded straight into the caller's buffer and that the window does
// not hold yet, or null: the bytes from here to outbuf are the newest history, not yet delivered. The read
// that ends delivers them; one that fails may leave it set, so the open of a stream clears it. Written by
// directstep (set), flushdirect (cleared) and the open.
extern uch *directstart;

// Delivers the bytes decoded straight into the caller's buffer, from directstart to outbuf: into the CRC and
// the count, and their last WSIZE bytes into the window as its newest history.
void flushdirect();

// Bytes that the short-read paths delivered and did not fold into the CRC: the window's last ones before
// outpos. The output step folds them in before anything else; every read that ends a block runs it.
// Written by the short reads (delivershort, adding), copyout (cleared) and the open.
extern unsigned crclag;

// A short run's whole output step: the length bytes at src (not in the way of the window's end) go into
// the window at wp and into buffer, and into the delivered count; the CRC takes them later.
inline int delivershort(const uch *src, char *buffer, unsigned length) {
  uch *dst = slide + wp;
  unsigned j = 0;
  do {
    uch v = src[j];
    dst[j] = v;
    buffer[j] = static_cast<char>(v);
  } while (++j < length);
  crclag += length;
  wp += length;
  outpos = wp;
  outbuf = buffer + length;
  outsiz += length;
  return static_cast<int>(length);
}

// A short read served from the bytes decoded ahead, where they cover it: delivered as the other short reads
// deliver, their CRC left to the output step. -1, with nothing done, where they do not.
inline int readahead(char *buffer, unsigned length) {
  if (wp - outpos < length)
    return -1;
  const uch *src = slide + outpos;
  unsigned j = 0;
  do
    buffer[j] = static_cast<char>(src[j]);
  while (++j < length);
  crclag += length;
  outpos += length;
  outbuf = buffer + length;
  outsiz += length;
  return static_cast<int>(length);
}

#pragma GCC visibility pop

#endif
