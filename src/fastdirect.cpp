// fastdirect.cpp - the fast decoder's stretch straight into a large read's buffer, and its builds.
#include "fastcodes.h"

#include "cpu.h"
#include "faststep.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Copies a match of len bytes whose source lies back bytes before start, in the history the window holds
// (where it reaches past start, on into the bytes from start), to q; nothing past q + len is written.
__attribute__((always_inline)) inline void copyhistory(uch *q, const uch *start, unsigned back, unsigned len) {
  const uch *s = slide + wp - back;
  if (back >= len) {
    std::memcpy(q, s, len);
    return;
  }
  unsigned j = 0;
  for (; j < back; j++)
    q[j] = s[j];
  for (; j < len; j++)
    q[j] = start[j - back];
}

// copydirect's copy, inlined into each build of the stretch: a call there, though it runs near the request's
// end only, measured 0.3 to 1.5 % slower at 1 MiB reads (the loop's code around it changes).
__attribute__((always_inline)) inline void copyback(uch *q, const uch *start, unsigned dist, unsigned len) {
  if (__builtin_expect(dist > static_cast<std::size_t>(q - start), 0))
    copyhistory(q, start, dist - static_cast<unsigned>(q - start), len);
  else
    copyexact(q, q - dist, len);
}

// The direct stretch's hot loop, inlined whole into each build as fastbody is. The output goes to q up to
// qend, the end of the request, and scratch may be written anywhere before qend: below qfast a symbol may
// write a whole match and its scratch. A match's source lies in the output from start on, or before it in
// the window (copyhistory). Its builds for the blocks' shapes are those of the window's stretch: their scratch
// (over), and their root (pairs).
template <unsigned over, bool pairs>
__attribute__((always_inline)) inline int directbody(uch *&out, const uch *start, uch *qend, unsigned &n, unsigned &d) {
  constexpr unsigned margin = MAXMATCH + over; // room a fast symbol may write in
  assert(!(zipstate & ZS_INMATCH) && out < qend && bover == 0);
  assert(inend - inptr >= static_cast<std::ptrdiff_t>(FASTIN) && bk <= 32 && (std::uint64_t{bb} >> bk) == 0);
  const uch *p = inptr;
  const uch *const begin = p;
  const uch *const plimit = inend - FASTIN;
  std::uint64_t b = bb;
  unsigned k = bk;
  uch *q = out;
  uch *const qfast = static_cast<std::size_t>(qend - q) >= margin ? qend - (margin - 1) : q;
  unsigned len = 0;
  unsigned dist = 0;
  int r = -1;

  refill(p, b, k);
  std::uint32_t ent = rootof<pairs>()[b & LMASK];
  while (r < 0) {
    // Below qfast neither the request's end nor a match it cuts needs a test.
    while (q < qfast && p <= plimit) {
      assert((k & 0xFF) >= 56 && q + margin <= qend);
      int sym = fastturn<pairs>(p, b, k, ent, q, len, dist);
      if (sym == SYM_LITERAL)
        continue;
      if (__builtin_expect(sym != SYM_MATCH, 0)) {
        r = sym == SYM_END ? FAST_END : FAST_SLOW;
        break;
      }
      if (__builtin_expect(dist > static_cast<std::size_t>(q - start), 0))
        copyhistory(q, start, dist - static_cast<unsigned>(q - start), len);
      else
        copyover<over>(q, q - dist, len);
      q += len;
    }
    if (r >= 0)
      break;
    if (p > plimit) {
      r = FAST_SLOW;
      break;
    }
    // Near qend: one symbol at a time, a match copied exactly, the entries littab's.
    if (pairs)
      ent = littab[b & LMASK];
    r = carefulstep(p, b, k, ent, q, qend, len, dist);
    if (r == FAST_MATCH) {
      if (__builtin_expect(len > static_cast<std::size_t>(qend - q), 0)) { // for the caller, in pieces
        n = len;
        d = dist;
        break;
      }
      copyback(q, start, dist, len);
      q += len;
      r = q == qend ? FAST_DONE : -1;
    }
  }
  putback(p, begin, b, k, KEEP_PARTBYTE);
  out = q;
  return r;
}

// The builds, as those of the window's stretch (fastcodes.cpp): each a function of its own, starting a cache line.
template <unsigned over, bool pairs>
__attribute__((noinline, aligned(64))) int fastdirect_portable(uch *&out, const uch *start, uch *end, unsigned &n,
                                                               unsigned &d) {
  return directbody<over, pairs>(out, start, end, n, d);
}

#if defined(__x86_64__)
template <unsigned over, bool pairs>
__attribute__((noinline, aligned(64), target("bmi,bmi2"))) int fastdirect_bmi2(uch *&out, const uch *start, uch *end,
                                                                               unsigned &n, unsigned &d) {
  return directbody<over, pairs>(out, start, end, n, d);
}
#endif

} // namespace

void copydirect(uch *q, const uch *start, unsigned dist, unsigned len) { copyback(q, start, dist, len); }

int fastdirect(uch *&out, const uch *start, uch *end, unsigned &n, unsigned &d) {
  uch *const from = out;
  int r;
#if defined(__x86_64__)
  if (cpufeatures() & CPU_BMI2)
    r = runbuild([&](auto over, auto pairs) {
      return fastdirect_bmi2<decltype(over)::value, decltype(pairs)::value>(out, start, end, n, d);
    });
  else
#endif
    r = runbuild([&](auto over, auto pairs) {
      return fastdirect_portable<decltype(over)::value, decltype(pairs)::value>(out, start, end, n, d);
    });
  tablebytes += static_cast<unsigned>(out - from);
  return r;
}
