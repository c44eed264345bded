// fastcodes.h - the fast decoder of Huffman blocks: packed lookup tables filled per block, and the stretch
// that decodes whole symbols through them into the window while input and room suffice.
//
// It shares with the exact decoder of inflate.cpp only the stream state of state.h: the bit buffer bb/bk,
// the input position inptr within inbuf (up to inend), the window slide and its write position wp; it
// reads zipstate and bover. It relies on bb holding bk <= 32 bits with 0 above them, on FASTIN bytes being
// buffered when it starts (a refill loads 8 bytes at the input position, so it refills only while 8 are
// left and never takes a bit from past the end of the input), and on wp < WSIZE with no match pending.
// The stretch leaves the stream as the exact decoder would after the same symbols: bb holds the bits of a
// partly read byte and at most the whole bytes the exact decoder could hold (surplus ones go back to the
// input buffer, bk <= 32), the bits of bb above bk are 0, and the window holds exactly the bytes decoded,
// also after wp (where the stretch wrote scratch, the bytes are put back). It delivers nothing: the caller
// wraps the window and runs the output step. A one-byte read's symbol leaves bb as full as its 32 bits
// allow, so that the next reads find their codes there; the exact decoder takes whole bytes from bb
// before it fetches any.
#ifndef VEKUNZ_FASTCODES_H
#define VEKUNZ_FASTCODES_H

#include "state.h"
#include "types.h"

constexpr unsigned FASTIN = 8;  // input bytes the stretch needs buffered to start: one refill's load
constexpr unsigned FASTOUT = 4; // the smallest request worth its set-up

// Fills the packed tables of the current block from the code lengths of its two codes, as huft_build
// reads them: ll[0..nl-1] the literal/length code (256 the end of the block, base lbase[] and extra bits
// lext[] from 257 on, 99: invalid), dl[0..nd-1] the distance code (base dbase[], extra bits dext[]), which
// may have no codes at all. The codes are those huft_build accepted: complete, or the fixed distance
// code, or a single one-bit code.
void fillfast(const unsigned *ll, unsigned nl, const unsigned *dl, unsigned nd, const ush *lbase, const ush *lext,
              const ush *dbase, const ush *dext);

enum { FAST_DONE, FAST_SLOW, FAST_MATCH };

// Decodes whole symbols of the current block into the window from wp on and adds the bytes to count,
// for a request of length bytes (count < length). Needs the tables filled for this block, no match
// pending, FASTIN bytes buffered, wp < WSIZE, and bover 0. Leaves wp at most WSIZE. Results:
// - FAST_DONE: stopped where the request or the window ends (wp may be WSIZE: the caller wraps);
// - FAST_SLOW: the next symbol is for the exact decoder (end of block, invalid code, input nearly used
//   up, or a symbol that does not fit), with the bit buffer at its first bit;
// - FAST_MATCH: a match is decoded that the caller copies in pieces: n bytes from window position d
//   (wp minus the distance, modulo 2^32, as inflate_codes keeps it).
int fastcodes(unsigned &count, unsigned length, unsigned &n, unsigned &d);

// The next symbol of the current block through the packed tables, for a read of one byte, taken from the
// bit buffer: a literal, as 0x100 plus the byte; a match, as its distance times 0x10000 plus its length;
// or 0, with nothing taken, for anything else and where fewer than FASTIN bytes are buffered or the input
// has ended. Needs the tables filled for this block.
unsigned fastsymbol();

#endif
