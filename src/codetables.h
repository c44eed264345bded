// codetables.h - DEFLATE's alphabets, and the packed tables of the block's codes that every decoder reads.
#ifndef VEKUNZ_CODETABLES_H
#define VEKUNZ_CODETABLES_H

#include "types.h"

#include <cstdint>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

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
// Written by fillcode alone, at a block's set-up.
constexpr std::uint32_t FEXC = 0x1000;
constexpr std::uint32_t FSUB = 0x2000;
constexpr std::uint32_t FEND = 0x4000;
constexpr std::uint32_t FLIT = 0x8000;
constexpr unsigned LBITS = 11; // root width of the literal/length table
constexpr unsigned DBITS = 8;  // root width of the distance table
extern std::uint32_t littab[];
extern std::uint32_t disttab[];

// The root of the literal/length table with literal pairs, for the fast decoder's build of pairs: littab's root
// entries, but where a literal's code leaves room in the root for the next code and that is a literal's too,
// an entry of both (FPAIR, with FLIT): bits 0-7 the bits of both codes, bits 16-23 the first literal, 24-31
// the second. Made by makepairs from littab's root; pairsmade says it holds the current tables' pairs
// (fillcode clears it).
constexpr std::uint32_t FPAIR = 0x100;
extern std::uint32_t pairtab[];
extern bool pairsmade;
void makepairs();

// The shape of the block's codes, which chooses the fast decoder's build: set by codeshape at the block's
// set-up from its code lengths, the literal/length code ll[0..nl-1] (just filled) and the distance code
// dl[0..nd-1]. A value of an l-bit code comes 2^-l of the time, a length symbol's lengths equally often.
// - longmatches: the codes expect matches of LONGMEAN bytes or more on the mean, and fewer than one in
//   NEARSHARE of them nearer than 64 bytes;
// - pairsfit: one symbol in PAIRSHARE or more would start a pair of literals in pairtab.
constexpr unsigned LONGMEAN = 16;
constexpr unsigned NEARSHARE = 5;
constexpr unsigned PAIRSHARE = 8;
extern bool longmatches;
extern bool pairsfit;
void codeshape(const unsigned *ll, unsigned nl, const unsigned *dl, unsigned nd);

// The bytes the fast decoder has decoded with the tables since fillcode last filled the literal/length table
// (the fast decoder counts them, fillcode clears them).
extern unsigned tablebytes;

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
// base[] and extra bits extra[] (EXTRA_INVALID: an invalid value), from NSELF on, or from 0 on. Returns the
// verdict on the lengths. The table is filled for CODE_OK and CODE_EMPTY (every entry an invalid code), and
// for CODE_INCOMPLETE when no code is longer than the root, with invalid entries for the free codes. The
// shortest and longest code length go to *shortest and *longest (0 for no code).
int fillcode(bool dist, const unsigned *len, unsigned n, const ush *base, const ush *extra, unsigned *shortest,
             unsigned *longest);

// The code-length code of a dynamic header, lengths len[0..NCLEN-1] of at most 7 bits, filled into t, a root
// of 2^CLBITS entries and no sub-tables, the value of each entry a literal's. Returns the verdict on the
// lengths (fillcode's); the table is filled as fillcode fills one, and the longest code length goes to
// *longest.
constexpr unsigned CLBITS = 7;
int fillcodelengths(std::uint32_t *t, const unsigned *len, unsigned *longest);

#pragma GCC visibility pop

#endif
