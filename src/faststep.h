// faststep.h - the steps the fast decoder's files share: bit buffer, symbol, match copies, give-back.
//
// Internal to the fast decoder: fastcodes.cpp, fastdirect.cpp and fastsymbol.cpp include it, no other module.
#ifndef VEKUNZ_FASTSTEP_H
#define VEKUNZ_FASTSTEP_H

#include "codetables.h"
#include "fastcodes.h"
#include "state.h"
#include "types.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

constexpr std::uint64_t LMASK = (1u << LBITS) - 1;
constexpr std::uint64_t DMASK = (1u << DBITS) - 1;
constexpr unsigned MAXMATCH = 258;
// The most bytes a fast copy writes past the end of its match, as scratch. The window's bytes after the write
// position are no history (every source lies before it), so scratch there overwrites nothing that is kept; a
// large read's bytes after the end of what it decoded are the caller's to overwrite.
constexpr unsigned OVER = 32;
constexpr unsigned MARGIN = MAXMATCH + OVER; // room a fast symbol may write in
// The scratch of the build for blocks of long matches, which copies a match's first 64 bytes without a test.
constexpr unsigned LONGOVER = 64;
// A block of literal pairs makes them (makepairs) once it has given this much: the pass over the root, some 60,000
// instructions, is more than a shorter block's pairs pay back.
constexpr unsigned PAIRSAFTER = 0x8000;

// Runs the build of the stretch made for the current block's codes, build(over, pairs) with both as
// std::integral_constant: over LONGOVER where the codes expect long matches, pairs where the pair table holds the
// current tables' pairs, made here once the block has given PAIRSAFTER bytes.
template <class F> __attribute__((always_inline)) inline int runbuild(F build) {
  if (pairsfit && !pairsmade && tablebytes >= PAIRSAFTER)
    makepairs();
  using longcopies = std::integral_constant<unsigned, LONGOVER>;
  using shortcopies = std::integral_constant<unsigned, OVER>;
  if (pairsmade)
    return longmatches ? build(longcopies{}, std::true_type{}) : build(shortcopies{}, std::true_type{});
  return longmatches ? build(longcopies{}, std::false_type{}) : build(shortcopies{}, std::false_type{});
}

// The bit budget between refills. A refill leaves 56 to 63 bits counted, and all 64 bits of the buffer
// are the stream's: those above the count are the next bits of the bytes it loaded. A match takes at
// most 15 + 5 bits of length and 15 + 13 of distance, and the lookup of the next entry, made before the
// refill, reads LBITS more; three literal entries take at most 3 * LBITS, and the lookup after them
// LBITS more; a literal of a sub-table takes at most MAXBITS.
static_assert(MAXBITS + 5 + MAXBITS + 13 <= 56, "a whole match within the bits a refill counts");
static_assert(MAXBITS + 5 + MAXBITS + 13 + LBITS <= 64, "the lookup after a match within the loaded bits");
static_assert(4 * LBITS <= 56, "three literal entries and the next lookup within the bits a refill counts");

inline std::uint64_t load64(const uch *p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The bit count k of the stretch is its low 8 bits: whole entries are subtracted from it, and the bits
// an entry takes are its low 8 bits, so the higher bits of k hold leftovers of no meaning.
//
// Tops the bit buffer up to 56..63 bits from the 8 bytes at p, without a branch. The bits above the count
// are either 0 or the stream's next bits (those of the bytes at p), so or-ing the load in over them is right.
__attribute__((always_inline)) inline void refill(const uch *&p, std::uint64_t &b, unsigned &k) {
  assert((k & 0xFF) < 64 && ((b >> (k & 63)) & ~load64(p)) == 0);
  b |= load64(p) << (k & 63);
  p += (63 - (k & 63)) >> 3;
  k |= 56;
}

// Takes an entry's bits from the buffer: its code and extra bits, a link's root bits, an exception's none.
__attribute__((always_inline)) inline void take(std::uint64_t &b, unsigned &k, std::uint32_t ent) {
  assert((ent & 0xFF) <= (k & 0xFF) && (ent & 0xFF) < 64);
  b >>= ent & 63;
  k -= ent;
}

// A length or distance: the entry's base and the extra bits after its code, from the bits as they were
// before the entry was taken.
__attribute__((always_inline)) inline unsigned value(std::uint64_t saved, std::uint32_t ent) {
  // Bits 12-13, the kinds above the code's bits, are 0 in such entries: a shift by bits 8-13 is one by the code's bits.
  assert(!(ent & (FSUB | FEXC)));
  return (ent >> 16) + static_cast<unsigned>((saved & ((std::uint64_t{1} << (ent & 63)) - 1)) >> ((ent >> 8) & 63));
}

enum { SYM_LITERAL, SYM_MATCH, SYM_EXACT, SYM_END };

// A link's sub-table entry for the bits after the root's.
__attribute__((always_inline)) inline std::uint32_t sublookup(const std::uint32_t *t, std::uint64_t b,
                                                              std::uint32_t link) {
  return t[(link >> 16) + (b & ((1u << ((link >> 8) & 0xF)) - 1))];
}

// The distance entry of the bits after a literal/length entry just taken, loaded before the literal test: the
// empty asm keeps the load ahead of that branch, where it overlaps the literal's work, instead of letting the
// compiler sink it into the match path.
__attribute__((always_inline)) inline std::uint32_t earlydist(std::uint64_t b) {
  std::uint32_t dent = disttab[b & DMASK];
  __asm__("" : "+r"(dent));
  return dent;
}

// The rest of a symbol whose literal/length entry ent is taken and is not a literal of the root, saved
// being the bits before it and dent the distance entry of the bits after it: a literal of a sub-table (SYM_LITERAL,
// with ent its entry, taken), a match (SYM_MATCH, len and dist), the end of the block (SYM_END, its code taken, or
// with keepend left in the buffer), or a symbol for the exact decoder (SYM_EXACT, with the buffer back at its
// first bit).
__attribute__((always_inline)) inline int symbol(std::uint64_t &b, unsigned &k, std::uint64_t saved, std::uint32_t &ent,
                                                 unsigned &len, unsigned &dist, std::uint32_t dent,
                                                 bool keepend = false) {
  const std::uint64_t bsym = saved;
  const unsigned ksym = k + ent;
  if (__builtin_expect(ent & (FSUB | FEXC), 0)) {
    if (ent & FEXC) { // an end of block took its code, an invalid code nothing
      if (!(ent & FEND))
        return SYM_EXACT;
      if (keepend) {
        b = bsym;
        k = ksym;
      }
      return SYM_END;
    }
    ent = sublookup(littab, b, ent);
    saved = b;
    take(b, k, ent);
    if (ent & FEXC) {
      if (!(ent & FEND) || keepend) {
        b = bsym;
        k = ksym;
      }
      return ent & FEND ? SYM_END : SYM_EXACT;
    }
    if (ent & FLIT)
      return SYM_LITERAL;
    dent = disttab[b & DMASK];
  }
  len = value(saved, ent);
  saved = b;
  take(b, k, dent);
  if (__builtin_expect(dent & (FSUB | FEXC), 0)) {
    if (!(dent & FEXC)) {
      dent = sublookup(disttab, b, dent);
      saved = b;
      take(b, k, dent);
    }
    if (dent & FEXC) {
      b = bsym;
      k = ksym;
      return SYM_EXACT;
    }
  }
  dist = value(saved, dent);
  return SYM_MATCH;
}

// The root a build of the stretch looks its literal/length entries up in: the packed table's, or for the build of
// pairs pairtab's, whose entries may hold two literals.
template <bool pairs> inline const std::uint32_t *rootof() { return pairs ? pairtab : littab; }

// Stores the literal of an entry whose bits are taken (in the build of pairs both of a pair, and the second
// byte of a single literal as scratch), and looks up the entry of the bits after it.
template <bool pairs>
__attribute__((always_inline)) inline void putliteral(uch *&q, std::uint64_t b, std::uint32_t &ent) {
  q[0] = static_cast<uch>(ent >> 16);
  if (pairs) {
    q[1] = static_cast<uch>(ent >> 24);
    q += 1 + ((ent & FPAIR) >> 8);
  } else {
    q++;
  }
  ent = rootof<pairs>()[b & LMASK];
}

// After a literal: the next two entries too while they are literals of the root, within the bits a refill counts.
template <bool pairs>
__attribute__((always_inline)) inline void moreliterals(uch *&q, std::uint64_t &b, unsigned &k, std::uint32_t &ent) {
  if (ent & FLIT) {
    take(b, k, ent);
    putliteral<pairs>(q, b, ent);
    if (ent & FLIT) {
      take(b, k, ent);
      putliteral<pairs>(q, b, ent);
    }
  }
}

// One turn of a stretch's loop where a whole match and its scratch fit in the output: up to three literal
// entries stored (SYM_LITERAL), or a match decoded (SYM_MATCH, len and dist), the bit buffer refilled after
// either and ent the next entry; or SYM_END and SYM_EXACT as symbol gives them (keepend passed on).
template <bool pairs>
__attribute__((always_inline)) inline int fastturn(const uch *&p, std::uint64_t &b, unsigned &k, std::uint32_t &ent,
                                                   uch *&q, unsigned &len, unsigned &dist, bool keepend = false) {
  std::uint64_t saved = b;
  take(b, k, ent);
  std::uint32_t dent = earlydist(b);
  if (ent & FLIT) {
    putliteral<pairs>(q, b, ent);
    moreliterals<pairs>(q, b, k, ent);
    refill(p, b, k);
    return SYM_LITERAL;
  }
  int sym = symbol(b, k, saved, ent, len, dist, dent, keepend);
  if (__builtin_expect(sym != SYM_MATCH, 0)) {
    if (sym == SYM_LITERAL) {
      putliteral<pairs>(q, b, ent);
      refill(p, b, k);
    }
    return sym;
  }
  // The next symbol's entry before the refill: all 64 bits of the buffer were the stream's after the
  // last refill, and a match takes no more than 48 of them.
  ent = rootof<pairs>()[b & LMASK];
  refill(p, b, k);
  return SYM_MATCH;
}

// Near the output's end qend: one symbol, a literal checked against qend; its entries are littab's. -1 to go on,
// FAST_DONE where the literal reaches qend, FAST_END, FAST_SLOW; or FAST_MATCH for a match decoded (len, dist), the bit
// buffer refilled and ent the next entry, which the stretch copies, or hands over, itself.
__attribute__((always_inline)) inline int carefulstep(const uch *&p, std::uint64_t &b, unsigned &k, std::uint32_t &ent,
                                                      uch *&q, const uch *qend, unsigned &len, unsigned &dist) {
  assert((k & 0xFF) >= 56 && q < qend);
  if (ent & FLIT) {
    take(b, k, ent);
    putliteral<false>(q, b, ent);
    refill(p, b, k);
    return q == qend ? FAST_DONE : -1;
  }
  std::uint64_t saved = b;
  take(b, k, ent);
  int sym = symbol(b, k, saved, ent, len, dist, disttab[b & DMASK]);
  if (sym == SYM_EXACT || sym == SYM_END)
    return sym == SYM_END ? FAST_END : FAST_SLOW;
  if (sym == SYM_LITERAL) {
    putliteral<false>(q, b, ent);
    refill(p, b, k);
    return q == qend ? FAST_DONE : -1;
  }
  refill(p, b, k);
  ent = littab[b & LMASK];
  return FAST_MATCH;
}

inline void copy16(uch *d, const uch *s) { std::memmove(d, s, 16); }

// Copies a match of len bytes from src to q as an ascending byte copy would, writing up to over - 1 scratch
// bytes after it. The source lies before q. The build for long matches (over LONGOVER) copies the first 64
// bytes of a match 16 or more bytes back without a test: where most matches are 16 to 64 bytes long, the test
// of their length is the copy's most mispredicted branch.
template <unsigned over = OVER>
__attribute__((always_inline)) inline void copyover(uch *q, const uch *src, unsigned len) {
  static_assert(over == OVER || over == LONGOVER, "the two builds' scratch");
  if (__builtin_expect(static_cast<std::size_t>(q - src) >= 16, 1)) { // 16 bytes or more behind
    copy16(q, src);
    copy16(q + 16, src + 16);
    if (over == LONGOVER) {
      copy16(q + 32, src + 32);
      copy16(q + 48, src + 48);
    }
    for (unsigned j = over; j < len; j += 32) {
      copy16(q + j, src + j);
      copy16(q + j + 16, src + j + 16);
    }
  } else if (q - src >= 8) { // each piece reads only bytes before it
    for (unsigned j = 0; j < len; j += 8)
      std::memcpy(q + j, src + j, 8);
  } else if (q - src == 1) {
    std::uint64_t v = 0x0101010101010101ull * *src;
    for (unsigned j = 0; j < len; j += 8)
      std::memcpy(q + j, &v, 8);
  } else {
    for (unsigned j = 0; j < len; j++)
      q[j] = src[j];
  }
}

// The same without scratch: nothing past q + len is written.
inline void copyexact(uch *q, const uch *src, unsigned len) {
  if (static_cast<std::size_t>(q - src) >= len) {
    std::memcpy(q, src, len);
  } else {
    for (unsigned j = 0; j < len; j++)
      q[j] = src[j];
  }
}

// hold after the same symbols; a one-byte read as many as bb holds, for the reads after it to find their
// codes there.
constexpr unsigned KEEP_PARTBYTE = 7;
constexpr unsigned KEEP_FULL = 32;
static_assert(KEEP_FULL == 8 * sizeof(ulg), "bb holds 32 bits");

// Stores the bit buffer back for the exact decoder, with 0 above its bits: whole bytes fetched in excess go
// back to the input (those fetched since start, the input position when the buffer was loaded) until bb
// holds at most keep bits (KEEP_PARTBYTE or KEEP_FULL).
__attribute__((always_inline)) inline void putback(const uch *p, const uch *start, std::uint64_t b, unsigned k,
                                                   unsigned keep) {
  k &= 0xFF;
  unsigned back = k > keep ? (k - keep + 7) >> 3 : 0;
  if (back > static_cast<unsigned>(p - start))
    back = static_cast<unsigned>(p - start);
  p -= back;
  k -= back * 8;
  assert(k <= KEEP_FULL);
  inptr = p;
  bb = static_cast<ulg>(b & ((std::uint64_t{1} << k) - 1));
  bk = k;
}

#pragma GCC visibility pop

#endif
