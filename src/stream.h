// stream.h - the stream reader: opening and releasing the one stream, the
// container formats, the read driver over DEFLATE blocks and the close.
//
// It drives the inflate engine (inflate.h) and works on the shared state of
// state.h; nothing below calls back into it.
#ifndef VEKUNZ_STREAM_H
#define VEKUNZ_STREAM_H

#include "state.h"

#include <cstdint>
#include <cstdio>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// Allocates the window (cleared) if there is none. 0 when a window exists afterwards, else 1.
int unzalloc();
// Attaches an input opened for binary reading and resets the stream. VEKUNZ_OPEN_OK, or
// VEKUNZ_OPEN_NOMEM with lzerror LZ_E_NOMEM when no window can be had (nothing changes then).
int unzopen(std::FILE *inp_port, int ztype);
// Releases the window, and ends a stream still attached as unzdetach does: every later read
// and the close fail with LZ_E_UNINIT, also after unzalloc has made a new window.
void unzfree();
// Ends the attached stream without reading or verifying anything: releases
// the window and detaches the input.
void unzdetach();
// Delivers up to length decompressed bytes into buffer; the count, or -1 with lzerror set.
int unzread(char *buffer, unsigned length);
// Drains the final block, verifies the trailer and releases everything: one of VEKUNZ_CLOSE_*.
int unzclose();
// After an unzclose that returned 0 for a gzip member: how many bytes of its input, from the first the stream read,
// the member took up to the end of its trailer; -1 after any other close, and from the next unzopen on.
std::int64_t unzmemberend();
// Sets the function called before each read of the input file (src/private.h).
void unzbeforefill(void (*hook)());

// Byte-level container input. skip: 0, or -1 when the input ended first.
// getsh/getlg: little-endian values; a byte missing at the end reads as 0xFF.
// getlg starts at the next whole byte of the bit stream.
int skip(int n);
ush getsh();
ulg getlg();

#pragma GCC visibility pop

#endif
