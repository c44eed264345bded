// fastcodes.h - the fast decoder of Huffman blocks: the packed lookup tables filled per block, which every
// decoder reads, and the stretch that decodes whole symbols through them into the window (or straight into
// a large read's buffer) while input and room suffice.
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

#include <cstdint>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

constexpr unsigned FASTIN = 8;  // input bytes the stretch needs buffered to start: one refill's load
constexpr unsigned FASTOUT = 4; // the smallest request worth its set-up

// DEFLATE's alphabets (RFC 1951, 3.2.5 to 3.2.7), as the block set-up and the table builder count them.
constexpr unsigned MAXBITS = 15;   // the longest code
constexpr unsigned NLIT = 288;     // literal/length values, all of which the fixed code gives a code
constexpr unsigned NLITSENT = 286; // the most literal/length code lengths a dynamic header may send
constexpr unsigned NSELF = 257;    // values that stand for themselves: the literals and the end of the block
constexpr unsigned NDIST = 30;     // distance values, and the most distance code lengths a header may send
constexpr unsigned NCLEN = 19;     // values of the code-length code: the lengths 0 to 15, the repeats 16 to 18
// The extra bits of a value that has a code but no meaning, for the table builder: length values 286 and
// 287, which only the fixed code gives codes; their entries are invalid codes. More than any real count.
constexpr ush EXTRA_INVALID = 99;
static_assert(EXTRA_INVALID > 13, "DEFLATE's extra bits are 0 to 13");

// The packed tables of the current block, which every decoder of its literal/length and distance codes reads:
// a root of 2^LBITS (2^DBITS) entries looked up by the stream's next bits, first bit lowest, then the
// sub-tables of the codes longer than the root. An entry, 32 bits:
//   bits 0-7    the bits the entry takes: its code and the extra bits after it (a link: the root's width;
//               an invalid code: none)
//   bits 8-11   the bits of the code alone, where its extra bits start (a link: the sub-table's width)
//   bits 12-15  the kind: FLIT a literal; FSUB a link to a sub-table; FEXC an invalid code, or with FEND
//               the end of the block; none of them a length or a distance
//   bits 16-31  the value: the base of a length or distance, the literal, or the index of a link's sub-table
// Codes in sub-tables count their bits from the end of the root's. The bits above a code do not change its
// entry, so a reader whose bit buffer holds the code (codebits of the entry) and 0 above may look it up.
constexpr std::uint32_t FEXC = 0x1000;
constexpr std::uint32_t FSUB = 0x2000;
constexpr std::uint32_t FEND = 0x4000;
constexpr std::uint32_t FLIT = 0x8000;
constexpr unsigned LBITS = 11; // root width of the literal/length table
constexpr unsigned DBITS = 8;  // root width of the distance table
extern std::uint32_t littab[];
extern std::uint32_t disttab[];

// The bits a reader must hold for the entry it looked up to be its code's: the code's own (a link's: the
// root's; a spare code's: none, as the tables have spare codes only where no code is longer than the
// lookahead that the exact decoder fetches first).
inline unsigned codebits(std::uint32_t ent) { return ent & (FLIT | FSUB) ? ent & 0xFF : (ent >> 8) & 0xF; }

// The verdicts on a code's lengths: CODE_OK a complete code, or a single code of one bit (what a block
// that uses one distance sends); CODE_EMPTY no code at all; CODE_INCOMPLETE codes left free, more than one
// bit long; CODE_OVER more codes than the lengths allow. Which verdicts a code may have is the block
// set-up's choice.
enum { CODE_OK, CODE_EMPTY, CODE_INCOMPLETE, CODE_OVER };

// Fills the literal/length table (dist false) or the distance table from the code lengths len[0..n-1]:
// values below 256 literals, 256 the end of the block, then lengths (dist false) or distances of base
// base[] and extra bits extra[] (EXTRA_INVALID: an invalid value), from NSELF on, or from 0 on. Returns the verdict on
// the lengths. The table is filled for CODE_OK and CODE_EMPTY (every entry an invalid code), and for
// CODE_INCOMPLETE when no code is longer than the root, with invalid entries for the free codes. The
// shortest and longest code length go to *shortest and *longest (0 for no code).
int fillcode(bool dist, const unsigned *len, unsigned n, const ush *base, const ush *extra, unsigned *shortest,
             unsigned *longest);

// The code-length code of a dynamic header, lengths len[0..NCLEN-1] of at most 7 bits, filled into t, a root of
// 2^CLBITS entries and no sub-tables, the value of each entry a literal's. Returns the verdict on the lengths
// (fillcode's); the table is filled as fillcode fills one, and the longest code length goes to *longest.
constexpr unsigned CLBITS = 7;
int fillcodelengths(std::uint32_t *t, const unsigned *len, unsigned *longest);

enum { FAST_DONE, FAST_SLOW, FAST_MATCH, FAST_END };

// Decodes whole symbols of the current block into the window from wp on and adds the bytes to count,
// for a request of length bytes (count < length). Needs the tables filled for this block, no match
// pending, FASTIN bytes buffered, wp < WSIZE, and bover 0. Leaves wp at most WSIZE. Results:
// - FAST_DONE: stopped where the request or the window ends (wp may be WSIZE: the caller wraps);
// - FAST_SLOW: the next symbol is for the exact decoder (an invalid code, input nearly used up, or a
//   symbol that does not fit), with the bit buffer at its first bit;
// - FAST_END: the end of the block's code is taken;
// - FAST_MATCH: a match is decoded that the caller copies in pieces: n bytes from window position d
//   (wp minus the distance, modulo 2^32, as inflate_codes keeps it).
int fastcodes(unsigned &count, unsigned length, unsigned &n, unsigned &d);

// Decodes whole symbols of the current block straight into the caller's buffer at out (moved on), up to
// end, for a large request; bytes between out and end may be written as scratch, none at or past end. The
// history of the matches: the bytes from start (the first this read decoded so) to out, and before them the
// window's, the k-th most recent of those at slide[(wp - k) % WSIZE]. Needs the tables filled for this
// block, no match pending, FASTIN bytes buffered, and bover 0; leaves the bit buffer as fastcodes does.
// Results: FAST_DONE out reached end; FAST_SLOW and FAST_END as fastcodes gives them; FAST_MATCH a match
// longer than the room left, taken: n its length and d its distance.
int fastdirect(uch *&out, const uch *start, uch *end, unsigned &n, unsigned &d);

// A one-byte read's symbol in one number: a literal as ONEBYTE_LITERAL plus the byte, a match as its distance
// shifted left by ONEBYTE_DISTSHIFT plus its length (ONEBYTE_MATCH or more), nothing as 0.
constexpr unsigned ONEBYTE_LITERAL = 0x100;
constexpr unsigned ONEBYTE_DISTSHIFT = 16;
constexpr unsigned ONEBYTE_MATCH = 1u << ONEBYTE_DISTSHIFT;
static_assert(ONEBYTE_LITERAL > 0xFF && ONEBYTE_LITERAL < ONEBYTE_MATCH && 258 < ONEBYTE_MATCH,
              "a literal is neither 0 nor a match, and a length fits below the distance");

// The next symbol of the current block through the packed tables, for a read of one byte, taken from the
// bit buffer: a literal, a match, or 0, with nothing taken, for anything else and where fewer than FASTIN bytes are
// buffered or the input has ended. Needs the tables filled for this block. Inline where the bit buffer already holds a
// whole literal of the root (about half of all one-byte reads); fastsymbolfill, for the others, refills the bit buffer
// first.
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
