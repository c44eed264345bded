// codetables.cpp - the packed tables of the current block's codes and their builder.
#include "codetables.h"

#include <array>
#include <cassert>
#include <cstring>

namespace {

// A sub-table of 2^j entries exists for the deepest code under its root entry, j bits deeper; in a
// complete code the codes under that entry are at least j + 1 (the deepest and one under each turn
// on the way down), and no code is under two entries. So a code of s values needs no more sub-table
// entries than s times the largest 2^j / (j + 1). Codes that are not complete have no sub-tables:
// the fixed distance code and a code of one one-bit code.
constexpr unsigned subentries(unsigned bits, unsigned s) {
  unsigned most = 0;
  for (unsigned j = 1; j <= MAXBITS - bits; j++) {
    unsigned e = (s * (1u << j) + j) / (j + 1);
    most = e > most ? e : most;
  }
  return most;
}
constexpr unsigned LSIZE = (1u << LBITS) + subentries(LBITS, NLIT);
constexpr unsigned DSIZE = (1u << DBITS) + subentries(DBITS, NDIST);
static_assert(LSIZE == 2048 + 922 && DSIZE == 256 + 480, "sub-table room for the worst complete codes");
static_assert(LSIZE <= 0x10000 && DSIZE <= 0x10000, "a link's index fits its 16 bits");

} // namespace

std::uint32_t littab[LSIZE];
std::uint32_t disttab[DSIZE];
std::uint32_t pairtab[1u << LBITS];
bool pairsmade;
bool longmatches;
bool pairsfit;
unsigned tablebytes;

namespace {

constexpr std::array<uch, 256> revbyte = [] {
  std::array<uch, 256> t{};
  for (unsigned i = 0; i < 256; i++)
    for (unsigned j = 0; j < 8; j++)
      t[i] = static_cast<uch>(t[i] | ((i >> j) & 1) << (7 - j));
  return t;
}();
static_assert(revbyte[1] == 0x80 && revbyte[0x0F] == 0xF0, "revbyte[i] is i with its 8 bits reversed");

// The entry of value v, whose code has l bits at its table's level.
__attribute__((always_inline)) inline std::uint32_t entry(unsigned v, unsigned l, unsigned s, const ush *d,
                                                          const ush *e) {
  if (v < s)
    return v < 256 ? FLIT | v << 16 | l : FEND | FEXC | l << 8 | l;
  unsigned x = e[v - s];
  if (x == EXTRA_INVALID)
    return FEXC | l << 8;
  assert(x <= 13 && l + x <= 0xFF);
  return static_cast<std::uint32_t>(d[v - s]) << 16 | l << 8 | (l + x);
}

// The code as it comes from the stream, first bit lowest: c, a code of l bits, reversed.
__attribute__((always_inline)) inline unsigned reversed(unsigned c, unsigned l) {
  return (static_cast<unsigned>(revbyte[c & 0xFF]) << 8 | revbyte[c >> 8]) >> (16 - l);
}

// Counts the codes of the lengths len[0..n-1] by length (count[1..MAXBITS]) and gives, for the lower and the
// upper half of the values apart, where each length's values start in code order (firstlow, firsthigh; length
// 0, the values without a code, after all the others, so that every value is placed without a test). The
// verdict on the lengths; for any but CODE_OVER the shortest and the longest length go to minlen and maxlen.
// The two halves are counted side by side, each with counters of its own: one half's increments do not wait
// for the other's.
__attribute__((always_inline)) inline int countcodes(const unsigned *len, unsigned n, unsigned *count,
                                                     unsigned *firstlow, unsigned *firsthigh, unsigned &minlen,
                                                     unsigned &maxlen) {
  const unsigned h = n / 2;
  unsigned low[MAXBITS + 1] = {};
  unsigned high[MAXBITS + 1] = {};
  for (unsigned v = 0; v < h; v++) {
    assert(len[v] <= MAXBITS && len[h + v] <= MAXBITS);
    low[len[v]]++;
    high[len[h + v]]++;
  }
  if (n & 1)
    high[len[n - 1]]++;
  count[0] = 0;
  unsigned at = 0;
  // The code space left free after each length, in codes of that length (the Kraft sum).
  int space = 1;
  minlen = 0;
  maxlen = 0;
  for (unsigned l = 1; l <= MAXBITS; l++) {
    count[l] = low[l] + high[l];
    firstlow[l] = at;
    firsthigh[l] = at + low[l];
    at += count[l];
    space = 2 * space - static_cast<int>(count[l]);
    if (space < 0)
      return CODE_OVER;
    if (count[l]) {
      minlen = minlen ? minlen : l;
      maxlen = l;
    }
  }
  firstlow[0] = at;
  firsthigh[0] = at + low[0];
  return !maxlen ? CODE_EMPTY : space == 0 || maxlen == 1 ? CODE_OK : CODE_INCOMPLETE;
}

// The root of t, 2^bits entries, built up one code length at a time: the entries of the codes up to l bits,
// looked up by their first l bits, fill 2^l entries, and the next length doubles them; so every entry is
// written once by a block copy, and each code's entry once. code and i come back at the first code longer
// than the root (first bit highest) and its value's place in sorted.
__attribute__((always_inline)) inline void fillroot(std::uint32_t *t, unsigned bits, const unsigned *count,
                                                    const ush *sorted, unsigned s, const ush *d, const ush *e,
                                                    unsigned &code, unsigned &i) {
  t[0] = t[1] = FEXC; // entries that no code reaches stay invalid
  code = 0;
  i = 0;
  for (unsigned l = 1; l <= bits; l++) {
    if (l > 1)
      std::memcpy(t + (1u << (l - 1)), t, (1u << (l - 1)) * sizeof *t);
    for (unsigned c = count[l]; c; c--)
      t[reversed(code++, l)] = entry(sorted[i++], l, s, d, e);
    code <<= 1;
  }
}

// The codes longer than the root, from code and its value's place i on, in sub-tables after the root (size
// entries in all) behind links. The codes under one root entry follow each other; the first of them opens a
// sub-table as wide as the codes left fill under that entry, which for a complete code is its deepest code.
__attribute__((always_inline)) inline void fillsubtables(std::uint32_t *t, [[maybe_unused]] unsigned size,
                                                         unsigned bits, unsigned maxlen, unsigned *count,
                                                         const ush *sorted, unsigned s, const ush *d, const ush *e,
                                                         unsigned code, unsigned i) {
  const unsigned root = 1u << bits;
  unsigned top = root;
  unsigned link = 0; // the root entry of the open sub-table
  for (unsigned l = bits + 1; l <= maxlen; l++) {
    for (; count[l]; count[l]--) {
      unsigned r = reversed(code++, l);
      if (top == root || (r & (root - 1)) != link) {
        link = r & (root - 1);
        unsigned j = l - bits;
        int left = 1 << j;
        for (; j + bits < MAXBITS; j++, left <<= 1) {
          left -= static_cast<int>(count[j + bits]);
          if (left <= 0)
            break;
        }
        assert(left <= 0 || j + bits == MAXBITS);
        assert(top + (1u << j) <= size);
        t[link] = FSUB | top << 16 | j << 8 | bits;
        top += 1u << j;
      }
      std::uint32_t ent = entry(sorted[i++], l - bits, s, d, e);
      unsigned first = t[link] >> 16;
      unsigned w = (t[link] >> 8) & 0xF;
      for (unsigned x = r >> bits; x < 1u << w; x += 1u << (l - bits))
        t[first + x] = ent;
    }
    code <<= 1;
  }
}

// Fills t (a root of 2^bits entries, sub-tables after it, size entries in all) with the canonical code of
// lengths len[0..n-1], where the verdict on them allows it (fillcode's contract).
int filltable(std::uint32_t *t, unsigned size, unsigned bits, const unsigned *len, unsigned n, unsigned s, const ush *d,
              const ush *e, unsigned *shortest, unsigned *longest, unsigned *counts = nullptr) {
  unsigned count[MAXBITS + 1];
  unsigned firstlow[MAXBITS + 1];
  unsigned firsthigh[MAXBITS + 1];
  unsigned minlen;
  unsigned maxlen;
  int verdict = countcodes(len, n, count, firstlow, firsthigh, minlen, maxlen);
  if (verdict == CODE_OVER)
    return verdict;
  if (counts)
    std::memcpy(counts, count, sizeof count);
  *shortest = minlen;
  *longest = maxlen;
  if (verdict == CODE_INCOMPLETE && maxlen > bits)
    return verdict;
  // The values in code order: by length, then by value.
  const unsigned h = n / 2;
  ush sorted[NLIT];
  for (unsigned v = 0; v < h; v++) {
    sorted[firstlow[len[v]]++] = static_cast<ush>(v);
    sorted[firsthigh[len[h + v]]++] = static_cast<ush>(h + v);
  }
  if (n & 1)
    sorted[firsthigh[len[n - 1]]++] = static_cast<ush>(n - 1);
  unsigned code; // the next code, first bit highest
  unsigned i;    // its value's place in sorted
  fillroot(t, bits, count, sorted, s, d, e, code, i);
  fillsubtables(t, size, bits, maxlen, count, sorted, s, d, e, code, i);
  return verdict;
}

} // namespace

namespace {

// The codes of each length in the literal/length code last filled, of every value: codeshape's.
unsigned litlengths[MAXBITS + 1];

// Twice the mean of each length symbol's lengths, 257 to 285: twice its base, plus 2^extra - 1.
constexpr std::array<ush, 29> twicemean = {6,  8,  10, 12,  14,  16,  18,  20,  23,  27,  31,  35,  41,  49, 57,
                                           65, 77, 93, 109, 125, 149, 181, 213, 245, 293, 357, 421, 485, 516};
static_assert(twicemean[8] == 2 * 11 + 1 && twicemean[27] == 2 * 227 + 31 && twicemean[28] == 2 * 258,
              "symbol 265: 11 and 12; symbol 284: 227 to 257; symbol 285: 258");

} // namespace

int fillcode(bool dist, const unsigned *len, unsigned n, const ush *base, const ush *extra, unsigned *shortest,
             unsigned *longest) {
  assert(n <= (dist ? NDIST : NLIT));
  if (dist)
    return filltable(disttab, DSIZE, DBITS, len, n, 0, base, extra, shortest, longest);
  pairsmade = false;
  tablebytes = 0;
  return filltable(littab, LSIZE, LBITS, len, n, NSELF, base, extra, shortest, longest, litlengths);
}

void codeshape(const unsigned *ll, unsigned nl, const unsigned *dl, unsigned nd) {
  // The literals' codes of each length: the code's, less those of the other values.
  unsigned lits[LBITS];
  std::memcpy(lits, litlengths, sizeof lits);
  std::uint32_t weight = 0; // of the length symbols, in 2^-MAXBITS
  std::uint32_t twice = 0;  // their lengths weighed, twice over
  for (unsigned v = NSELF - 1; v < nl; v++) {
    unsigned l = ll[v];
    if (!l)
      continue;
    if (l < LBITS)
      lits[l]--;
    if (v >= NSELF && v < NLITSENT) { // not the two values without meaning that the fixed code gives codes
      static_assert(NLITSENT - NSELF == twicemean.size(), "a mean for every length symbol");
      std::uint32_t w = 1u << (MAXBITS - l);
      weight += w;
      twice += w * twicemean[v - NSELF];
    }
  }
  std::uint32_t dweight = 0;
  std::uint32_t near = 0; // distances below 64: the first 12 symbols
  for (unsigned v = 0; v < nd; v++) {
    std::uint32_t w = dl[v] ? 1u << (MAXBITS - dl[v]) : 0;
    dweight += w;
    near += v < 12 ? w : 0;
  }
  longmatches = weight && twice >= 2 * LONGMEAN * weight && near * NEARSHARE <= dweight;
  // The share of symbols that would start a pair, in 2^-2*MAXBITS: a literal of an l-bit code, and after it one
  // of at most LBITS - l bits.
  std::uint64_t upto = 0; // the weights of the literal codes of up to LBITS - l bits, l going down
  std::uint64_t pairshare = 0;
  for (unsigned l = LBITS - 1; l >= 1; l--) {
    upto += std::uint64_t{lits[LBITS - l]} << (MAXBITS - (LBITS - l));
    pairshare += (std::uint64_t{lits[l]} << (MAXBITS - l)) * upto;
  }
  pairsfit = pairshare * PAIRSHARE >= std::uint64_t{1} << (2 * MAXBITS);
}

void makepairs() {
  // Without a branch: the entries of the root make a pattern no predictor follows.
  for (unsigned i = 0; i < 1u << LBITS; i++) {
    std::uint32_t e = littab[i];
    unsigned l = e & 0xF; // a literal of the root takes at most LBITS bits
    std::uint32_t f = littab[i >> l];
    std::uint32_t both = e & f & FLIT;
    unsigned bits = l + (f & 0xFF);
    std::uint32_t pair = FLIT | FPAIR | (e & 0xFF0000) | (f & 0xFF0000) << 8 | bits;
    std::uint32_t fits = both && bits <= LBITS ? ~0u : 0u;
    pairtab[i] = (pair & fits) | (e & ~fits);
  }
  pairsmade = true;
}

int fillcodelengths(std::uint32_t *t, const unsigned *len, unsigned *longest) {
  unsigned shortest;
  return filltable(t, 1u << CLBITS, CLBITS, len, NCLEN, NCLEN, nullptr, nullptr, &shortest, longest);
}
