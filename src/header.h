// header.h - the containers' headers: the gzip member header and the zip local file header parsed and checked, the
// fields that a listing needs kept, and the byte-level input that headers and trailers are read with.
//
// It reads the input through state.h, and a regular file's end through sysfile.h; the stream reader (stream.h) and
// the extended interface (vekunzx.cpp) call it.
#ifndef VEKUNZ_HEADER_H
#define VEKUNZ_HEADER_H

#include "state.h"
#include "types.h"
#include "vekunzx.h"

#include <cstdint>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// Tells the container of the input from its first bytes, which stay buffered for readheader (they are waited for
// as long as the input gives them): VEKUNZX_GZIP or VEKUNZX_ZIP, where selector (VEKUNZX_DETECT, or the one
// container to take) allows it; VEKUNZX_PLAIN for anything else with copy; or minus the refusal's code:
// VEKUNZX_E_EMPTY, VEKUNZX_E_FORMAT, VEKUNZX_E_READ (a failed read cut the signature short: inerrno), and, for the
// regular file of size bytes open as fd (size -1 for any other input), VEKUNZX_E_ZIP_EMPTY and VEKUNZX_E_ZIP_PREFIX
// where it ends in a zip end record.
int detectcontainer(int selector, bool copy, int fd, std::int64_t size);

// Parses the container header as ziptype selects it (detecting it where ziptype is neither container), sets
// zipflags, zmethod and, for zip, crc32val and srcsize, and sets ZS_HDRDONE: 0, or -1 with lzerror LZ_E_MAGIC,
// LZ_E_METHOD (refused flags) or LZ_E_HDREOF (the input ended inside it, or a zip name and extra field too long),
// and lzreason.
int readheader();

// The member's header as readheader found it, for the extended interface: the stored name and the gzip comment
// (cut at VEKUNZX_NAME_MAX - 1 bytes, zero-terminated), the name's whole length, the modification time (Unix
// seconds, -1 none), the gzip OS byte (-1 for zip), the zip compressed size, whether the zip member has zip64
// sizes (then zusize64 its uncompressed size, -1 where no zip64 field gives it), and whether the first zip
// entry is a directory. Written by readheader alone.
extern char zipname[VEKUNZX_NAME_MAX];
extern char zipcomment[VEKUNZX_NAME_MAX];
extern unsigned znamelen;
extern std::int64_t zmtime;
extern int zos;
extern ulg zcsize;
extern bool zip64;
extern std::int64_t zusize64;
extern bool zipdirectory;

// Byte-level container input. skip: 0, or -1 when the input ended first.
// getsh/getlg: little-endian values; a byte missing at the end reads as 0xFF, and getlg counts it in lgmissing
// (which its caller clears). getlg starts at the next whole byte of the bit stream.
int skip(int n);
ush getsh();
ulg getlg();
extern unsigned lgmissing;

#pragma GCC visibility pop

#endif
