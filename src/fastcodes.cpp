// fastcodes.cpp - the fast decoder of Huffman blocks: packed tables, match copies and the fast stretch.
#include "fastcodes.h"

#include "cpu.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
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

// Fills t (a root of 2^bits entries, sub-tables after it, size entries in all) with the canonical code of
// lengths len[0..n-1], where the verdict on them allows it (fillcode's contract). The root is built up one
// code length at a time: the entries of the codes up to l bits, looked up by their first l bits, fill 2^l
// entries, and the next length doubles them; so every entry is written once by a block copy, and each
// code's entry once. Codes longer than the root go to sub-tables behind links.
int filltable(std::uint32_t *t, [[maybe_unused]] unsigned size, unsigned bits, const unsigned *len, unsigned n,
              unsigned s, const ush *d, const ush *e, unsigned *shortest, unsigned *longest) {
  // The values in code order: by length, then by value. The two halves of the values are counted
  // and placed side by side, each with counters of its own: one half's increments do not wait for the
  // other's.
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
  unsigned count[MAXBITS + 1];
  unsigned firstlow[MAXBITS + 1];
  unsigned firsthigh[MAXBITS + 1];
  count[0] = 0;
  unsigned at = 0;
  // The code space left free after each length, in codes of that length (the Kraft sum).
  int space = 1;
  unsigned minlen = 0;
  unsigned maxlen = 0;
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
  *shortest = minlen;
  *longest = maxlen;
  int verdict = !maxlen ? CODE_EMPTY : space == 0 || maxlen == 1 ? CODE_OK : CODE_INCOMPLETE;
  if (verdict == CODE_INCOMPLETE && maxlen > bits)
    return verdict;
  // The values without a code go after the others, so that every value is placed without a test.
  firstlow[0] = at;
  firsthigh[0] = at + low[0];
  ush sorted[NLIT];
  for (unsigned v = 0; v < h; v++) {
    sorted[firstlow[len[v]]++] = static_cast<ush>(v);
    sorted[firsthigh[len[h + v]]++] = static_cast<ush>(h + v);
  }
  if (n & 1)
    sorted[firsthigh[len[n - 1]]++] = static_cast<ush>(n - 1);

  auto reversed = [](unsigned c, unsigned l) { // the code as it comes from the stream
    return (static_cast<unsigned>(revbyte[c & 0xFF]) << 8 | revbyte[c >> 8]) >> (16 - l);
  };
  const unsigned root = 1u << bits;
  t[0] = t[1] = FEXC; // entries that no code reaches stay invalid
  unsigned code = 0;  // the next code, first bit highest
  unsigned i = 0;     // its value's place in sorted
  for (unsigned l = 1; l <= bits; l++) {
    if (l > 1)
      std::memcpy(t + (1u << (l - 1)), t, (1u << (l - 1)) * sizeof *t);
    for (unsigned c = count[l]; c; c--)
      t[reversed(code++, l)] = entry(sorted[i++], l, s, d, e);
    code <<= 1;
  }
  // The codes under one root entry follow each other; the first of them opens a sub-table as wide as
  // the codes left fill under that entry, which for a complete code is its deepest code.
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
  return verdict;
}

// --- The stretch ---

constexpr std::uint64_t LMASK = (1u << LBITS) - 1;
constexpr std::uint64_t DMASK = (1u << DBITS) - 1;
constexpr unsigned MAXMATCH = 258;
// The most bytes a fast copy writes past the end of its match, as scratch: the window bytes there are
// history, so the stretch keeps them in a ring and puts them back.
constexpr unsigned OVER = 32;
constexpr unsigned MARGIN = MAXMATCH + OVER; // room a fast symbol may write in
constexpr unsigned RINGSIZE = 2048;
constexpr unsigned CHUNK = 1024; // window bytes saved at a time
static_assert(MARGIN + CHUNK <= RINGSIZE && RINGSIZE % CHUNK == 0, "the ring holds every byte that may be put back");
uch ring[RINGSIZE]; // window position x at ring[x % RINGSIZE]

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
// with ent its entry, taken), a match (SYM_MATCH, len and dist), the end of the block (SYM_END, its code taken), or a
// symbol for the exact decoder (SYM_EXACT, with the buffer back at its first bit).
__attribute__((always_inline)) inline int symbol(std::uint64_t &b, unsigned &k, std::uint64_t saved, std::uint32_t &ent,
                                                 unsigned &len, unsigned &dist, std::uint32_t dent) {
  const std::uint64_t bsym = saved;
  const unsigned ksym = k + ent;
  if (__builtin_expect(ent & (FSUB | FEXC), 0)) {
    if (ent & FEXC) // an end of block took its code, an invalid code nothing
      return ent & FEND ? SYM_END : SYM_EXACT;
    ent = sublookup(littab, b, ent);
    saved = b;
    take(b, k, ent);
    if (ent & FEXC) {
      if (ent & FEND)
        return SYM_END;
      b = bsym;
      k = ksym;
      return SYM_EXACT;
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

// Stores the literal of an entry whose bits are taken, and looks up the entry of the bits after it.
__attribute__((always_inline)) inline void putliteral(uch *&q, std::uint64_t b, std::uint32_t &ent) {
  *q++ = static_cast<uch>(ent >> 16);
  ent = littab[b & LMASK];
}

// After a literal: the next two symbols too while they are literals of the root, within the bits a refill counts.
__attribute__((always_inline)) inline void moreliterals(uch *&q, std::uint64_t &b, unsigned &k, std::uint32_t &ent) {
  if (ent & FLIT) {
    take(b, k, ent);
    putliteral(q, b, ent);
    if (ent & FLIT) {
      take(b, k, ent);
      putliteral(q, b, ent);
    }
  }
}

// One turn of a stretch's loop where a whole match and its scratch fit in the output: up to three literals
// stored (SYM_LITERAL), or a match decoded (SYM_MATCH, len and dist), the bit buffer refilled after either and
// ent the next entry; or SYM_END and SYM_EXACT as symbol gives them.
__attribute__((always_inline)) inline int fastturn(const uch *&p, std::uint64_t &b, unsigned &k, std::uint32_t &ent,
                                                   uch *&q, unsigned &len, unsigned &dist) {
  std::uint64_t saved = b;
  take(b, k, ent);
  std::uint32_t dent = earlydist(b);
  if (ent & FLIT) {
    putliteral(q, b, ent);
    moreliterals(q, b, k, ent);
    refill(p, b, k);
    return SYM_LITERAL;
  }
  int sym = symbol(b, k, saved, ent, len, dist, dent);
  if (__builtin_expect(sym != SYM_MATCH, 0)) {
    if (sym == SYM_LITERAL) {
      putliteral(q, b, ent);
      refill(p, b, k);
    }
    return sym;
  }
  // The next symbol's entry before the refill: all 64 bits of the buffer were the stream's after the
  // last refill, and a match takes no more than 48 of them.
  ent = littab[b & LMASK];
  refill(p, b, k);
  return SYM_MATCH;
}

inline void copy16(uch *d, const uch *s) { std::memmove(d, s, 16); }

// Copies a match of len bytes from src to q as an ascending byte copy would, writing up to OVER - 1
// scratch bytes after it. The source lies wholly before q, or after q (the window's previous cycle).
__attribute__((always_inline)) inline void copyover(uch *q, const uch *src, unsigned len) {
  if (__builtin_expect(static_cast<std::size_t>(q - src) >= 16, 1)) { // 16 bytes or more behind, or ahead
    copy16(q, src);
    copy16(q + 16, src + 16);
    for (unsigned j = 32; j < len; j += 32) {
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
  if (src > q || static_cast<std::size_t>(q - src) >= len) {
    std::memmove(q, src, len); // a source after q may overlap: a forward move copies as ascending bytes would
  } else {
    for (unsigned j = 0; j < len; j++)
      q[j] = src[j];
  }
}

// end - room, or the window's start when that lies before it.
inline uch *below(uch *window, uch *end, unsigned room) {
  return static_cast<std::size_t>(end - window) >= room ? end - room : window;
}

// What putback leaves in bb: the stretch only the bits of a partly read byte, as the exact decoder would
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

} // namespace

int fillcode(bool dist, const unsigned *len, unsigned n, const ush *base, const ush *extra, unsigned *shortest,
             unsigned *longest) {
  assert(n <= (dist ? NDIST : NLIT));
  return dist ? filltable(disttab, DSIZE, DBITS, len, n, 0, base, extra, shortest, longest)
              : filltable(littab, LSIZE, LBITS, len, n, NSELF, base, extra, shortest, longest);
}

int fillcodelengths(std::uint32_t *t, const unsigned *len, unsigned *longest) {
  unsigned shortest;
  return filltable(t, 1u << CLBITS, CLBITS, len, NCLEN, NCLEN, nullptr, nullptr, &shortest, longest);
}

namespace {

// The cold parts of the stretch, each inlined into fastbody below and sharing its variables: the window and
// the output position q in it, the output's end qend, the ring's bounds savedto and saveend; the input
// position p and the bit buffer b with its count k; the next symbol's entry ent.

// The bounds of a stretch that writes from wp on for remaining bytes: the output goes up to the end of the
// request or of the window, whichever comes first (qend). Scratch may be written up to OVER bytes past it:
// the window bytes there must be in the ring before they are written over, up to saveend. The ring holds the
// window bytes up to savedto, from wp or a little before it; it grows in whole steps of 16 bytes, which the
// window's size is made of.
__attribute__((always_inline)) inline void setbounds(uch *window, unsigned remaining, uch *&qend, uch *&saveend,
                                                     uch *&savedto) {
  static_assert(WSIZE % 16 == 0 && CHUNK % 16 == 0, "the ring is filled in steps of 16 bytes");
  qend = remaining < WSIZE - wp ? window + wp + remaining : window + WSIZE;
  unsigned scratchend = static_cast<unsigned>(qend - window) + OVER + 15;
  saveend = window + (scratchend < WSIZE ? scratchend & ~15u : WSIZE);
  savedto = window + (wp & ~15u);
}

// Below the bound returned a symbol may write a whole match and its scratch: before qend, and before savedto
// until everything up to saveend is saved.
__attribute__((always_inline)) inline uch *fastlimit(uch *window, uch *qend, uch *saveend, uch *savedto) {
  uch *qfast = below(window, qend, MARGIN - 1);
  if (savedto < saveend && below(window, savedto, MARGIN - 1) < qfast)
    qfast = below(window, savedto, MARGIN - 1);
  return qfast;
}

// Saves the window bytes ahead of q into the ring until a whole match and its scratch fit before savedto, or
// all is saved; false when nothing was left to save.
__attribute__((always_inline)) inline bool saveahead(uch *window, const uch *q, uch *saveend, uch *&savedto) {
  if (savedto >= saveend || savedto - q >= static_cast<std::ptrdiff_t>(MARGIN))
    return false;
  while (savedto < saveend && savedto - q < static_cast<std::ptrdiff_t>(MARGIN)) {
    unsigned pos = static_cast<unsigned>(savedto - window);
    unsigned m = CHUNK - (pos & (CHUNK - 1));
    if (m > static_cast<unsigned>(saveend - savedto))
      m = static_cast<unsigned>(saveend - savedto);
    for (unsigned j = 0; j < m; j += 16)
      copy16(ring + (pos & (RINGSIZE - 1)) + j, savedto + j);
    savedto += m;
  }
  return true;
}

// A match that the loop does not copy: one near qend, or whose source is near the scratch after q or the
// window's end. One that fits before qend, with a source in one piece clear of the scratch after q, is copied
// here: with scratch of its own where the ring holds what that overwrites and the source's scratch stays in
// the window, exactly otherwise. Any other is left to the exact decoder, which copies it in pieces
// (FAST_MATCH, with n and d). FAST_DONE where the output reaches qend; -1 to go on.
__attribute__((always_inline)) inline int copymatch(uch *window, uch *&q, uch *qend, uch *savedto, unsigned len,
                                                    unsigned dist, unsigned &n, unsigned &d) {
  unsigned w = static_cast<unsigned>(q - window);
  unsigned s = (w - dist) & (WSIZE - 1);
  if (len > static_cast<std::size_t>(qend - q) || len > WSIZE - s || (dist > w && dist > WSIZE - OVER)) {
    n = len;
    d = w - dist;
    return FAST_MATCH;
  }
  if (len + OVER <= static_cast<std::size_t>(savedto - q) && s + len <= WSIZE - OVER)
    copyover(q, window + s, len);
  else
    copyexact(q, window + s, len);
  q += len;
  return q == qend ? FAST_DONE : -1;
}

// Near qend: one symbol, checked against qend, its scratch only where the ring holds what it overwrites.
// The stretch's result, or -1 to go on.
__attribute__((always_inline)) inline int carefulstep(const uch *&p, std::uint64_t &b, unsigned &k, std::uint32_t &ent,
                                                      uch *window, uch *&q, uch *qend, uch *savedto, unsigned &n,
                                                      unsigned &d) {
  assert((k & 0xFF) >= 56 && q < qend);
  if (ent & FLIT) {
    take(b, k, ent);
    putliteral(q, b, ent);
    refill(p, b, k);
    return q == qend ? FAST_DONE : -1;
  }
  std::uint64_t saved = b;
  take(b, k, ent);
  unsigned len = 0;
  unsigned dist = 0;
  int sym = symbol(b, k, saved, ent, len, dist, disttab[b & DMASK]);
  if (sym == SYM_EXACT || sym == SYM_END)
    return sym == SYM_END ? FAST_END : FAST_SLOW;
  if (sym == SYM_LITERAL) {
    putliteral(q, b, ent);
    refill(p, b, k);
    return q == qend ? FAST_DONE : -1;
  }
  refill(p, b, k);
  ent = littab[b & LMASK];
  return copymatch(window, q, qend, savedto, len, dist, n, d);
}

// On leaving: the window bytes after q that served as scratch are put back from the ring, the bit buffer
// goes back to the exact decoder's state (start: the input position when the stretch began), and the
// output is counted.
__attribute__((always_inline)) inline void restore(const uch *p, const uch *start, std::uint64_t b, unsigned k,
                                                   uch *window, uch *q, const uch *q0, const uch *savedto,
                                                   unsigned &count) {
  if (q < savedto) {
    unsigned pos = static_cast<unsigned>(q - window);
    unsigned m = savedto - q < static_cast<std::ptrdiff_t>(OVER) ? static_cast<unsigned>(savedto - q) : OVER;
    assert(savedto - q <= static_cast<std::ptrdiff_t>(RINGSIZE));
    for (unsigned j = 0; j < m; j++)
      q[j] = ring[(pos + j) & (RINGSIZE - 1)];
  }
  putback(p, start, b, k, KEEP_PARTBYTE);
  wp = static_cast<unsigned>(q - window);
  count += static_cast<unsigned>(q - q0);
}

// The hot loop, inlined whole into each build of the stretch below, which compiles it for its own
// instruction set.
__attribute__((always_inline)) inline int fastbody(unsigned &count, unsigned length, unsigned &n, unsigned &d) {
  assert(!(zipstate & ZS_INMATCH) && count < length && wp < WSIZE && bover == 0);
  assert(inend - inptr >= static_cast<std::ptrdiff_t>(FASTIN) && bk <= 32 && (std::uint64_t{bb} >> bk) == 0);
  const uch *p = inptr;
  const uch *const start = p;
  const uch *const plimit = inend - FASTIN; // a refill may load from p while p <= plimit
  std::uint64_t b = bb;
  unsigned k = bk;
  uch *const window = slide;
  uch *q = window + wp;
  const uch *const q0 = q;
  uch *qend;
  uch *saveend;
  uch *savedto;
  setbounds(window, length - count, qend, saveend, savedto);
  unsigned len = 0;
  unsigned dist = 0;
  bool exact = false; // the match decoded last is for copymatch
  int r = -1;

  refill(p, b, k);
  std::uint32_t ent = littab[b & LMASK];
  do {
    uch *const qfast = fastlimit(window, qend, saveend, savedto);
    while (q < qfast && p <= plimit) {
      assert((k & 0xFF) >= 56 && q + MARGIN <= qend && (q + MARGIN <= savedto || savedto == saveend));
      int sym = fastturn(p, b, k, ent, q, len, dist);
      if (sym == SYM_LITERAL)
        continue;
      if (__builtin_expect(sym != SYM_MATCH, 0)) {
        r = sym == SYM_END ? FAST_END : FAST_SLOW;
        break;
      }
      // The source, in this cycle of the window or in its previous one. One in the previous cycle lies after
      // q: it must keep clear of the scratch there, and with its own scratch before the window's end. One in
      // this cycle has both: s - w, unsigned, is huge, and s + len < w + MARGIN <= WSIZE.
      unsigned w = static_cast<unsigned>(q - window);
      unsigned s = (w - dist) & (WSIZE - 1);
      if (__builtin_expect((s - w < OVER) | (s + len > WSIZE - OVER), 0)) {
        exact = true;
        break;
      }
      copyover(q, window + s, len);
      q += len;
    }
    if (exact) {
      exact = false;
      r = copymatch(window, q, qend, savedto, len, dist, n, d);
    } else if (r < 0) {
      if (p > plimit)
        r = FAST_SLOW;
      else if (!saveahead(window, q, saveend, savedto))
        r = carefulstep(p, b, k, ent, window, q, qend, savedto, n, d);
    }
  } while (r < 0);

  restore(p, start, b, k, window, q, q0, savedto, count);
  assert(wp <= WSIZE && (wp < WSIZE || r == FAST_DONE));
  return r;
}

// --- The stretch straight into the caller's buffer ---

// Copies a match of len bytes whose source lies back bytes before start, in the history the window holds
// (where it reaches past start, on into the bytes from start), to q; nothing past q + len is written.
__attribute__((always_inline)) inline void copyhistory(uch *q, const uch *start, unsigned back, unsigned len) {
  unsigned s = (wp - back) & (WSIZE - 1);
  if (back >= len && s + len <= WSIZE) {
    std::memcpy(q, slide + s, len);
    return;
  }
  unsigned j = 0;
  for (; j < len && j < back; j++)
    q[j] = slide[(s + j) & (WSIZE - 1)];
  for (; j < len; j++)
    q[j] = start[j - back];
}

// The direct stretch's hot loop, inlined whole into each build as fastbody is. The output goes to q up to
// qend, the end of the request, and scratch may be written anywhere before qend: below qfast a symbol may
// write a whole match and its scratch. A match's source lies in the output from start on, or before it in
// the window (copyhistory).
__attribute__((always_inline)) inline int directbody(uch *&out, const uch *start, uch *qend, unsigned &n, unsigned &d) {
  assert(!(zipstate & ZS_INMATCH) && out < qend && bover == 0);
  assert(inend - inptr >= static_cast<std::ptrdiff_t>(FASTIN) && bk <= 32 && (std::uint64_t{bb} >> bk) == 0);
  const uch *p = inptr;
  const uch *const begin = p;
  const uch *const plimit = inend - FASTIN;
  std::uint64_t b = bb;
  unsigned k = bk;
  uch *q = out;
  uch *const qfast = static_cast<std::size_t>(qend - q) >= MARGIN ? qend - (MARGIN - 1) : q;
  unsigned len = 0;
  unsigned dist = 0;
  int r = -1;

  refill(p, b, k);
  std::uint32_t ent = littab[b & LMASK];
  while (r < 0) {
    // Below qfast neither the request's end nor a match it cuts needs a test.
    while (q < qfast && p <= plimit) {
      assert((k & 0xFF) >= 56 && q + MARGIN <= qend);
      int sym = fastturn(p, b, k, ent, q, len, dist);
      if (sym == SYM_LITERAL)
        continue;
      if (__builtin_expect(sym != SYM_MATCH, 0)) {
        r = sym == SYM_END ? FAST_END : FAST_SLOW;
        break;
      }
      if (__builtin_expect(dist > static_cast<std::size_t>(q - start), 0))
        copyhistory(q, start, dist - static_cast<unsigned>(q - start), len);
      else
        copyover(q, q - dist, len);
      q += len;
    }
    if (r >= 0)
      break;
    if (p > plimit) {
      r = FAST_SLOW;
      break;
    }
    std::uint64_t saved = b;
    take(b, k, ent);
    std::uint32_t dent = earlydist(b);
    if (ent & FLIT) {
      putliteral(q, b, ent);
      if (q < qfast) // two more literals a refill while a match still fits
        moreliterals(q, b, k, ent);
      refill(p, b, k);
      if (q == qend)
        r = FAST_DONE;
      continue;
    }
    int sym = symbol(b, k, saved, ent, len, dist, dent);
    if (__builtin_expect(sym != SYM_MATCH, 0)) {
      if (sym != SYM_LITERAL) {
        r = sym == SYM_END ? FAST_END : FAST_SLOW;
        break;
      }
      putliteral(q, b, ent);
      refill(p, b, k);
      if (q == qend)
        r = FAST_DONE;
      continue;
    }
    ent = littab[b & LMASK];
    refill(p, b, k);
    if (__builtin_expect(len > static_cast<std::size_t>(qend - q), 0)) { // for the caller, in pieces
      n = len;
      d = dist;
      r = FAST_MATCH;
      break;
    }
    if (__builtin_expect(dist > static_cast<std::size_t>(q - start), 0))
      copyhistory(q, start, dist - static_cast<unsigned>(q - start), len);
    else if (q < qfast)
      copyover(q, q - dist, len);
    else
      copyexact(q, q - dist, len);
    q += len;
    if (q == qend)
      r = FAST_DONE;
  }
  putback(p, begin, b, k, KEEP_PARTBYTE);
  out = q;
  return r;
}

// The builds stay functions of their own: code for one instruction set never mixes into code that runs on
// any processor. Each starts a cache line, so that a change to the code before it does not move its loops:
// placement alone moved the speed by 1.5 % either way.
__attribute__((noinline, aligned(64))) int fastcodes_portable(unsigned &count, unsigned length, unsigned &n,
                                                              unsigned &d) {
  return fastbody(count, length, n, d);
}

__attribute__((noinline, aligned(64))) int fastdirect_portable(uch *&out, const uch *start, uch *end, unsigned &n,
                                                               unsigned &d) {
  return directbody(out, start, end, n, d);
}

#if defined(__x86_64__)
// BMI2 shifts by a count in any register and cuts bit fields in one instruction: the refills and the
// field extractions take fewer of them.
__attribute__((noinline, aligned(64), target("bmi,bmi2"))) int fastcodes_bmi2(unsigned &count, unsigned length,
                                                                              unsigned &n, unsigned &d) {
  return fastbody(count, length, n, d);
}

__attribute__((noinline, aligned(64), target("bmi,bmi2"))) int fastdirect_bmi2(uch *&out, const uch *start, uch *end,
                                                                               unsigned &n, unsigned &d) {
  return directbody(out, start, end, n, d);
}
#endif

} // namespace

int fastcodes(unsigned &count, unsigned length, unsigned &n, unsigned &d) {
#if defined(__x86_64__)
  if (cpufeatures() & CPU_BMI2)
    return fastcodes_bmi2(count, length, n, d);
#endif
  return fastcodes_portable(count, length, n, d);
}

int fastdirect(uch *&out, const uch *start, uch *end, unsigned &n, unsigned &d) {
#if defined(__x86_64__)
  if (cpufeatures() & CPU_BMI2)
    return fastdirect_bmi2(out, start, end, n, d);
#endif
  return fastdirect_portable(out, start, end, n, d);
}

unsigned fastsymbolfill() {
  assert(static_cast<std::size_t>(inend - inptr) >= FASTIN && !bover);
  assert(bk <= 32 && (std::uint64_t{bb} >> bk) == 0);
  const uch *p = inptr;
  std::uint64_t b = bb;
  unsigned k = bk;
  refill(p, b, k);
  std::uint32_t ent = littab[b & LMASK];
  std::uint64_t saved = b;
  take(b, k, ent);
  unsigned len;
  unsigned dist = 0;
  if (ent & FLIT) {
    len = ONEBYTE_LITERAL | ((ent >> 16) & 0xFF);
  } else {
    int s = symbol(b, k, saved, ent, len, dist, disttab[b & DMASK]);
    if (s == SYM_EXACT || s == SYM_END)
      return 0;
    if (s == SYM_LITERAL)
      len = ONEBYTE_LITERAL | ((ent >> 16) & 0xFF);
  }
  putback(p, inptr, b, k, KEEP_FULL);
  return dist << ONEBYTE_DISTSHIFT | len;
}
