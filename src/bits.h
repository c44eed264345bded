// bits.h - the exact bit input: whole bytes fetched into a reader's local bit buffer as it needs them.
#ifndef VEKUNZ_BITS_H
#define VEKUNZ_BITS_H

#include "state.h"
#include "types.h"

#include <array>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

constexpr std::array<ush, 17> mask_bits = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                           0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
static_assert(mask_bits[16] == 0xFFFF && mask_bits[9] == 0x1FF, "mask_bits[n] is 2^n - 1");

// Fetches whole bytes into the local bit buffer b/k until it holds n bits. A
// byte past the end of the input enters as 0xFF and is counted in bover, so
// that looking ahead is harmless and consuming such bits can be told.
inline void fillbits(ulg &b, unsigned &k, unsigned n) {
  while (k < n) {
    int c = fetchbyte();
    if (c < 0) {
      c = 0xFF;
      bover += 8;
    }
    b |= static_cast<ulg>(c) << k;
    k += 8;
  }
}

inline void dropbits(ulg &b, unsigned &k, unsigned n) {
  b >>= n;
  k -= n;
}

// True when a reader holding k bits has consumed bits from past the end of the input.
inline bool pastend(unsigned k) { return k < bover; }

// Fetches whole bytes into b/k until it holds n bits, as fillbits does, but of the bytes buffered only: false
// where they run out first. For a read that must not wait for input (stopforinput).
inline bool fillbuffered(ulg &b, unsigned &k, unsigned n) {
  while (k < n) {
    if (inptr == inend)
      return false;
    b |= static_cast<ulg>(*inptr++) << k;
    k += 8;
  }
  return true;
}

// Whole bytes into b/k until it holds n bits: from the input (fillbits), or with buffered from the bytes buffered
// only (fillbuffered, false where they run out).
template <bool buffered> inline bool fill(ulg &b, unsigned &k, unsigned n) {
  if (buffered)
    return fillbuffered(b, k, n);
  fillbits(b, k, n);
  return true;
}

#pragma GCC visibility pop

#endif
