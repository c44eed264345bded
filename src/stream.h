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

// The extended interface's stream (src/vekunzx.cpp) on a host's input, as attachreader takes it: opened as
// unzopen opens one, with the extended rules (state.h's extended). VEKUNZ_OPEN_OK, or VEKUNZ_OPEN_NOMEM.
int unzopenreader(inputreader read, bool (*ready)(), void *ctx, int ztype);
// Starts the next gzip member on the input attached, at its next byte: the stream as after an open, the window
// cleared.
void unzrestart();
// Parses the container header unless it has been: 0, or -1 with lzerror and lzreason.
int unzheader();
// After unzread returned -1: the bytes it had placed in its buffer and counted, every byte decoded before
// the fault.
int unzfailcount();
// Whether the stream's data has ended: its final block read to its end, and no failure.
bool unzdataended();
// After the data ended: reads the gzip trailer or the zip data descriptor and checks the CRC-32 and the length:
// 0, or -1 with lzerror and lzreason (VEKUNZX_E_TRUNCATED, VEKUNZX_E_CRC, VEKUNZX_E_SIZE, VEKUNZX_E_ZIP64).
int unzverify();

#pragma GCC visibility pop

#endif
