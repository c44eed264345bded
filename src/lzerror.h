// lzerror.h - the stream's error codes and its record of the last one, with the reason behind it.
#ifndef VEKUNZ_LZERROR_H
#define VEKUNZ_LZERROR_H

#include "vekunzx.h"

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

enum {
  LZ_E_UNINIT = 0,
  LZ_E_NOMEM = 1,
  LZ_E_MAGIC = 2,
  LZ_E_METHOD = 3,
  LZ_E_HDREOF = 4,
  LZ_E_DATA = 5,
  LZ_E_MORE = 6,
  LZ_E_SIZE = 7,
  LZ_E_CRC = 8,
  LZ_E_WRITE = 9,
  LZ_E_INTERNAL = 10,
};

// The code of the last failure; cleared when a stream is opened or closed. The host sees only the results
// of the six functions; lzerror records why the last operation failed, for the tests and for a debugger.
// The stream reader reads it back only to pass a code on: a block decoder's failure becomes the failed
// stream's code (readblocks), and the codes that are the close's results are returned as stored
// (closestream, nextrecord). LZ_E_WRITE has its number and message, but the library writes no files, so no
// operation stores it.
extern int lzerror;

// The reason behind the last failure of a header, of the data or of the verification, finer than lzerror: one
// of the extended interface's codes (VEKUNZX_E_EMPTY to VEKUNZX_E_ZIP64), set with lzerror where it fails, and
// VEKUNZX_OK from the open of a stream on. The extended interface reports it; the six functions never do.
extern int lzreason;

// One message per code, indexed by the code: the words for a code when it is looked at, as lzerror is.
extern const char *const lzerrlist[11];

#pragma GCC visibility pop

#endif
