// rfc1951.h - DEFLATE's alphabets, code length order, fixed code and canonical codes, for the tests' stream writers.
#ifndef VEKUNZ_RFC1951_H
#define VEKUNZ_RFC1951_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The length and distance alphabets of RFC 1951 section 3.2.5, written out
// here on their own so that a wrong table in the library shows.
constexpr std::array<uint16_t, 29> len_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> len_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> dist_base = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> dist_extra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order of the code length code's lengths in a dynamic header.
constexpr std::array<unsigned, 19> cl_order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// The extra bits after each code length symbol: 0..15 are lengths; 16 repeats the length before 3..6 times, 17 a zero
// 3..10 times and 18 a zero 11..138 times, the count less its least in the extra bits.
constexpr std::array<uint8_t, 19> cl_extra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// One code length symbol of a dynamic header and the value of its extra bits.
struct clsym {
  unsigned sym;
  unsigned extra;
};

// The lengths of the fixed literal/length code (RFC 1951 section 3.2.6), the invalid symbols 286 and 287 included. The
// fixed distance code gives every symbol 5 bits.
inline std::vector<unsigned> fixed_litlen_lengths() {
  std::vector<unsigned> l(288);
  for (unsigned i = 0; i < 288; i++)
    l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}

// The canonical codes (RFC 1951 section 3.2.2) of a set of code lengths of at most 15 bits, each code's most
// significant bit the one that goes first into the stream; 0 means the symbol has no code. A set that is not a prefix
// code still gets codes by the same rule: the tests write over-subscribed sets on purpose.
inline std::vector<uint32_t> canonical_codes(const std::vector<unsigned> &lens) {
  unsigned count[16] = {};
  for (unsigned l : lens) {
    if (l > 15)
      std::abort(); // a test that asks for a longer code is broken
    if (l)
      count[l]++;
  }
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (unsigned b = 1; b <= 15; b++) {
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s])
      codes[s] = next[lens[s]]++;
  return codes;
}

#endif
