// fastcodes.h - the fast decoder of Huffman blocks: the stretch that decodes whole symbols through the
// packed tables of codetables.h into the window (fastcodes.cpp) or straight into a large read's buffer
// (fastdirect.cpp) while input and room suffice, and a one-byte read's symbol (fastsymbol.cpp). The steps
// they share are in faststep.h.
//
// It shares with the exact decoder of inflate.cpp only the stream state of state.h: the bit buffer bb/bk,
// the input position inptr within inbuf (up to inend), the window slide and its write position wp; it
// reads zipstate and bover. It relies on bb holding bk <= 32 bits with 0 above them, on FASTIN bytes being
// buffered when it starts (a refill loads 8 bytes at the input position, so it refills only while 8 are
// left and never takes a bit from past the end of the input), and on WSIZE <= wp < WBUF with no match
// pending, so that every match's source lies in one piece before wp.
// The stretch leaves the stream as the exact decoder would after the same symbols: bb holds the bits of a
// partly read byte and at most the whole bytes the exact decoder could hold (surplus ones go back to the
// input buffer, bk <= 32), the bits of bb above bk are 0, and the window holds exactly the bytes decoded
// before wp; after wp it may have written scratch, which nothing reads before it is written over. It delivers
// nothing: the caller moves the window and runs the output step. A one-byte read's symbol leaves bb as full as its 32
// bits allow, so that the next reads find their codes there; the exact decoder takes whole bytes from bb before it
// fetches any.
#ifndef VEKUNZ_FASTCODES_H
#define VEKUNZ_FASTCODES_H

#include "codetables.h"
#include "state.h"
#include "types.h"

#include <cstddef>
#include <cstdint>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

constexpr unsigned FASTIN = 8;  // input bytes the stretch needs buffered to start: one refill's load
constexpr unsigned FASTOUT = 4; // the smallest request worth its set-up

enum { FAST_DONE, FAST_SLOW, FAST_MATCH, FAST_END };

// Decodes whole symbols of the current block into the window from wp on and adds the bytes to count,
// for a request of length bytes (count < length). Needs the tables filled for this block, no match
// pending, FASTIN bytes buffered, WSIZE <= wp < WBUF, and bover 0. Leaves wp at most WBUF. Results:
// - FAST_DONE: stopped where the request or the window ends (wp may be WBUF: the caller moves the window);
// - FAST_SLOW: the next symbol is for the exact decoder (an invalid code, input nearly used up, or a
//   symbol that does not fit), with the bit buffer at its first bit;
// - FAST_END: the end of the block's code is taken;
// - FAST_MATCH: a match is decoded that the caller copies in pieces: n bytes from window position d
//   (wp minus the distance).
// With ahead, the stretch takes only what its fast loop takes, stopping short of the request's end rather than
// taking the symbols there one at a time, and before the end of the block (FAST_SLOW, the end's code left in the
// bit buffer): FAST_DONE then means it stopped there, and FAST_MATCH and FAST_END do not come.
int fastcodes(unsigned &count, unsigned length, unsigned &n, unsigned &d, bool ahead);

// Decodes whole symbols of the current block straight into the caller's buffer at out (moved on), up to
// end, for a large request; bytes between out and end may be written as scratch, none at or past end. The
// history of the matches: the bytes from start (the first this read decoded so) to out, and before them the
// window's, the k-th most recent of those at slide[wp - k]. Needs the tables filled for this
// block, no match pending, FASTIN bytes buffered, and bover 0; leaves the bit buffer as fastcodes does.
// Results: FAST_DONE out reached end; FAST_SLOW and FAST_END as fastcodes gives them; FAST_MATCH a match
// longer than the room left, taken: n its length and d its distance.
int fastdirect(uch *&out, const uch *start, uch *end, unsigned &n, unsigned &d);

// Copies a match of len bytes at distance dist to q, in a large read's buffer as fastdirect writes it (start
// the first byte this read decoded so): from the bytes since start, or before them from the window's history.
// Nothing past q + len is written.
void copydirect(uch *q, const uch *start, unsigned dist, unsigned len);

// A one-byte read's symbol in one number: a literal as ONEBYTE_LITERAL plus the byte, a match as its
// distance shifted left by ONEBYTE_DISTSHIFT plus its length (ONEBYTE_MATCH or more), nothing as 0.
constexpr unsigned ONEBYTE_LITERAL = 0x100;
constexpr unsigned ONEBYTE_DISTSHIFT = 16;
constexpr unsigned ONEBYTE_MATCH = 1u << ONEBYTE_DISTSHIFT;
static_assert(ONEBYTE_LITERAL > 0xFF && ONEBYTE_LITERAL < ONEBYTE_MATCH && 258 < ONEBYTE_MATCH,
              "a literal is neither 0 nor a match, and a length fits below the distance");

// The next symbol of the current block through the packed tables, for a read of one byte, taken from the
// bit buffer: a literal, a match, or 0, with nothing taken, for anything else and where fewer than FASTIN
// bytes are buffered or the input has ended. Needs the tables filled for this block. Inline where the bit
// buffer already holds a whole literal of the root (about half of all one-byte reads); fastsymbolfill, for
// the others, refills the bit buffer first.
unsigned fastsymbolfill();
inline unsigned fastsymbol() {
  if (static_cast<std::size_t>(inend - inptr) < FASTIN || bover)
    return 0;
  // The bits above bk are 0, and a code's entry is the same whatever bits follow it.
  std::uint32_t ent = littab[bb & ((1u << LBITS) - 1)];
  if ((ent & FLIT) && (ent & 0xFF) <= bk) {
    bb >>= ent & 0xFF;
    bk -= ent & 0xFF;
    return ONEBYTE_LITERAL | ((ent >> 16) & 0xFF);
  }
  return fastsymbolfill();
}

#pragma GCC visibility pop

#endif
