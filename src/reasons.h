// reasons.h - the texts of the extended interface's codes: one line each, with a failure's particulars.
//
// It calls nothing of the library; the extended interface (vekunzx.cpp) calls it.
#ifndef VEKUNZ_REASONS_H
#define VEKUNZ_REASONS_H

#include <cstdint>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// What a failure's text may name: the container (VEKUNZX_GZIP, VEKUNZX_ZIP, else none yet) and the one selected;
// the header's refused method and its flags; errno of an open or a read; the CRC-32 of the data and the one
// recorded; the data's length and the one recorded.
struct failurefacts {
  int container;
  int selector;
  unsigned method;
  unsigned flags;
  int err;
  std::uint32_t datacrc;
  std::uint32_t recordedcrc;
  std::uint64_t length;
  std::uint32_t recordedlength;
};

// The text of code (a VEKUNZX_E_* code; "" for VEKUNZX_OK and any other), written into buf (room for len bytes)
// where it has particulars: buf, or a constant text.
const char *failuretext(int code, const failurefacts &f, char *buf, unsigned len);

#pragma GCC visibility pop

#endif
