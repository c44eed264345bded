// crc32.h - the running CRC-32 (RFC 1952) of the bytes a stream delivers.
#ifndef VEKUNZ_CRC32_H
#define VEKUNZ_CRC32_H

#include "types.h"

#include <array>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// The byte-wise lookup table of the reflected polynomial 0xEDB88320.
extern const std::array<ulg, 256> crc_32_tab;

// The register in working form, before the final complement. Written by the functions below, and by the
// output step (copyout), which folds a few bytes in place.
extern ulg curr_crc;

// Presets the register; called when a stream is opened.
void crcbegin();
// Folds n bytes at s into the register, first byte first; s is not read when n is 0.
void updcrc(const uch *s, unsigned n);
// Folds n bytes at s into the register as updcrc does, and copies them to d (not overlapping s).
void updcrccopy(uch *d, const uch *s, unsigned n);
// Folds one byte into the register. The output step folds whole runs and reads no single bytes, so the
// library itself does not call it; the unit tests check the byte-wise definition with it.
void addcrc(uch c);
// The CRC of everything folded in since crcbegin; the register is left as it is.
ulg getcrc();

#pragma GCC visibility pop

#endif
