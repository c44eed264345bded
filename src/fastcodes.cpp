// fastcodes.cpp - the fast decoder's stretch into the window: its scratch ring, its cold parts, its builds.
#include "fastcodes.h"

#include "cpu.h"
#include "faststep.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace {

constexpr unsigned RINGSIZE = 2048;
constexpr unsigned CHUNK = 1024; // window bytes saved at a time
static_assert(MARGIN + CHUNK <= RINGSIZE && RINGSIZE % CHUNK == 0, "the ring holds every byte that may be put back");
uch ring[RINGSIZE]; // window position x at ring[x % RINGSIZE]

// end - room, or the window's start when that lies before it.
inline uch *below(uch *window, uch *end, unsigned room) {
  return static_cast<std::size_t>(end - window) >= room ? end - room : window;
}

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
      else if (!saveahead(window, q, saveend, savedto)) {
        // The careful step's match in variables of its own: with the loop's len and dist, 4 KiB reads
        // measured 1 % slower.
        unsigned clen = 0;
        unsigned cdist = 0;
        r = carefulstep(p, b, k, ent, q, qend, clen, cdist);
        if (r == FAST_MATCH) // its scratch only where the ring holds what it overwrites
          r = copymatch(window, q, qend, savedto, clen, cdist, n, d);
      }
    }
  } while (r < 0);

  restore(p, start, b, k, window, q, q0, savedto, count);
  assert(wp <= WSIZE && (wp < WSIZE || r == FAST_DONE));
  return r;
}

// The builds stay functions of their own: code for one instruction set never mixes into code that runs on
// any processor. Each starts a cache line, so that a change to the code before it does not move its loops:
// placement alone moved the speed by 1.5 % either way.
__attribute__((noinline, aligned(64))) int fastcodes_portable(unsigned &count, unsigned length, unsigned &n,
                                                              unsigned &d) {
  return fastbody(count, length, n, d);
}

#if defined(__x86_64__)
// BMI2 shifts by a count in any register and cuts bit fields in one instruction: the refills and the
// field extractions take fewer of them.
__attribute__((noinline, aligned(64), target("bmi,bmi2"))) int fastcodes_bmi2(unsigned &count, unsigned length,
                                                                              unsigned &n, unsigned &d) {
  return fastbody(count, length, n, d);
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
