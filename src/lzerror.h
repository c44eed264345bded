// lzerror.h - the stream's error codes and its record of the last one.
#ifndef VEKUNZ_LZERROR_H
#define VEKUNZ_LZERROR_H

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

// The code of the last failure; cleared when a stream is opened or closed.
extern int lzerror;

// One message per code, indexed by the code.
extern const char *const lzerrlist[11];

#endif
