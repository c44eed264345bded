// fastcodes.cpp - the fast decoder's stretch into the window: its cold parts and its builds.
#include "fastcodes.h"

#include "cpu.h"
#include "faststep.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace {

// The cold parts of the stretch, each inlined into fastbody below and sharing its variables: the window and
// the output position q in it, the output's end qend; the input position p and the bit buffer b with its count
// k; the next symbol's entry ent.

// A match the careful step decoded near qend. One that fits before qend is copied here, with scratch where the
// window has room for it; one that does not is left to the exact decoder, which copies it in pieces
// (FAST_MATCH, with n and d). FAST_DONE where the output reaches qend; -1 to go on.
template <unsigned over>
__attribute__((always_inline)) inline int copymatch(uch *window, uch *&q, uch *qend, unsigned len, unsigned dist,
                                                    unsigned &n, unsigned &d) {
  if (len > static_cast<std::size_t>(qend - q)) {
    n = len;
    d = static_cast<unsigned>(q - window) - dist;
    return FAST_MATCH;
  }
  if (len + over <= static_cast<std::size_t>(window + WBUF - q))
    copyover<over>(q, q - dist, len);
  else
    copyexact(q, q - dist, len);
  q += len;
  return q == qend ? FAST_DONE : -1;
}

// The hot loop, inlined whole into each build of the stretch below, which compiles it for its own
// instruction set, its scratch (over) and its root (pairs). Every match's source lies before q, in one piece:
// the window holds the WSIZE bytes of history before wp.
template <unsigned over, bool pairs>
__attribute__((always_inline)) inline int fastbody(unsigned &count, unsigned length, unsigned &n, unsigned &d,
                                                   bool ahead) {
  constexpr unsigned margin = MAXMATCH + over; // room a fast symbol may write in
  assert(!(zipstate & ZS_INMATCH) && count < length && wp >= WSIZE && wp < WBUF && bover == 0);
  assert(inend - inptr >= static_cast<std::ptrdiff_t>(FASTIN) && bk <= 32 && (std::uint64_t{bb} >> bk) == 0);
  const uch *p = inptr;
  const uch *const start = p;
  const uch *const plimit = inend - FASTIN; // a refill may load from p while p <= plimit
  std::uint64_t b = bb;
  unsigned k = bk;
  uch *const window = slide;
  uch *q = window + wp;
  const uch *const q0 = q;
  // The output goes up to the end of the request or of the window, whichever comes first; below qfast a
  // symbol may write a whole match and its scratch.
  uch *const qend = length - count < WBUF - wp ? q + (length - count) : window + WBUF;
  uch *const qfast = static_cast<std::size_t>(qend - q) >= margin ? qend - (margin - 1) : q;
  unsigned len = 0;
  unsigned dist = 0;
  int r = -1;

  refill(p, b, k);
  std::uint32_t ent = rootof<pairs>()[b & LMASK];
  while (r < 0) {
    while (q < qfast && p <= plimit) {
      assert((k & 0xFF) >= 56 && q + margin <= qend);
      int sym = fastturn<pairs>(p, b, k, ent, q, len, dist, ahead);
      if (sym == SYM_LITERAL)
        continue;
      if (__builtin_expect(sym != SYM_MATCH, 0)) {
        r = sym == SYM_END && !ahead ? FAST_END : FAST_SLOW;
        break;
      }
      assert(dist <= static_cast<std::size_t>(q - window));
      copyover<over>(q, q - dist, len);
      q += len;
    }
    if (r >= 0)
      break;
    if (p > plimit) {
      r = FAST_SLOW;
    } else if (ahead) {
      r = FAST_DONE;
    } else {
      // The careful step's match in variables of its own: with the loop's len and dist, 4 KiB reads
      // measured 1 % slower.
      unsigned clen = 0;
      unsigned cdist = 0;
      if (pairs) // the careful step takes one literal at a time
        ent = littab[b & LMASK];
      r = carefulstep(p, b, k, ent, q, qend, clen, cdist);
      if (r == FAST_MATCH)
        r = copymatch<over>(window, q, qend, clen, cdist, n, d);
    }
  }

  putback(p, start, b, k, KEEP_PARTBYTE);
  wp = static_cast<unsigned>(q - window);
  count += static_cast<unsigned>(q - q0);
  assert(wp <= WBUF && (wp < WBUF || r == FAST_DONE));
  return r;
}

// The builds stay functions of their own: code for one instruction set never mixes into code that runs on
// any processor. Each starts a cache line, so that a change to the code before it does not move its loops:
// placement alone moved the speed by 1.5 % either way. Each instruction set has a build for each shape of a
// block's codes: the blocks that take none but the first run the code they ran before the others came.
template <unsigned over, bool pairs>
__attribute__((noinline, aligned(64))) int fastcodes_portable(unsigned &count, unsigned length, unsigned &n,
                                                              unsigned &d, bool ahead) {
  return fastbody<over, pairs>(count, length, n, d, ahead);
}

#if defined(__x86_64__)
// BMI2 shifts by a count in any register and cuts bit fields in one instruction: the refills and the
// field extractions take fewer of them.
template <unsigned over, bool pairs>
__attribute__((noinline, aligned(64), target("bmi,bmi2"))) int fastcodes_bmi2(unsigned &count, unsigned length,
                                                                              unsigned &n, unsigned &d, bool ahead) {
  return fastbody<over, pairs>(count, length, n, d, ahead);
}
#endif

} // namespace

int fastcodes(unsigned &count, unsigned length, unsigned &n, unsigned &d, bool ahead) {
  unsigned before = count;
  int r;
#if defined(__x86_64__)
  if (cpufeatures() & CPU_BMI2)
    r = runbuild([&](auto over, auto pairs) {
      return fastcodes_bmi2<decltype(over)::value, decltype(pairs)::value>(count, length, n, d, ahead);
    });
  else
#endif
    r = runbuild([&](auto over, auto pairs) {
      return fastcodes_portable<decltype(over)::value, decltype(pairs)::value>(count, length, n, d, ahead);
    });
  tablebytes += count - before;
  return r;
}
