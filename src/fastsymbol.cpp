// fastsymbol.cpp - a one-byte read's symbol where the bit buffer does not hold a whole literal: refilled first.
#include "fastcodes.h"

#include "faststep.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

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
