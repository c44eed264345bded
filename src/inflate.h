// inflate.h - the DEFLATE engine's block decoders, which the read driver calls, the exact decoder's symbol
// step, and the short reads that serve a read of a few bytes without the block loop.
//
// It works on the shared state of state.h, reads bits through bits.h, sets a Huffman block up through
// blocksetup.h, hands stretches of Huffman blocks to the fast decoder of fastcodes.h, and delivers through
// the output step of window.h; it calls nothing of the stream reader above it.
#ifndef VEKUNZ_INFLATE_H
#define VEKUNZ_INFLATE_H

#include "bits.h"
#include "fastcodes.h"
#include "state.h"
#include "types.h"
#include "window.h"

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

enum { SYMBOL_LITERAL, SYMBOL_END, SYMBOL_MATCH, SYMBOL_WAIT };

// The most bits one symbol takes: a length code and its extra bits, a distance code and its extra bits. The
// exact decoder fetches bytes only while it holds fewer bits than the symbol's next step needs, each step's lookahead
// at most its code's longest, so it never fetches past this.
constexpr unsigned SYMBOLBITS = 15 + 5 + 15 + 13;
static_assert(8 * FASTIN >= SYMBOLBITS, "the fast stretch's input holds a symbol");

// Decodes the next symbol of the current block from the bit buffer through the packed tables of
// fastcodes.h. Before the literal/length lookup it fetches bl bits, before the distance lookup bd (the
// lookahead the block's set-up chose), and after that single bytes only while the entry found needs more
// bits than are held: no byte beyond the lookahead that the symbol does not need, since every byte fetched
// is one a read may wait for on a pipe, or meet a read error at. SYMBOL_LITERAL (n the byte), SYMBOL_END,
// or SYMBOL_MATCH (n the length, d the distance). -1 for an invalid code (a length in a block without
// distance codes meets one: its distance table holds nothing else) or a symbol that takes bits past the
// end of the input; the bit buffer is then not stored back.
int decodesymbol(unsigned &n, unsigned &d);
// The same for a read of the extended interface that has bytes to hand over, which must not wait for input: the
// symbol from the bytes buffered and what the input has ready, else SYMBOL_WAIT with nothing taken.
int readysymbol(unsigned &n, unsigned &d);

// The next symbol for a read: decodesymbol, or readysymbol where a refill may be needed (fewer than FASTIN bytes
// buffered) and the read must not wait.
inline int nextsymbol(unsigned &n, unsigned &d) {
  if (static_cast<std::size_t>(inend - inptr) < FASTIN && extended && readproduced())
    return readysymbol(n, d);
  return decodesymbol(n, d);
}

// Block decoders: produce up to length bytes of the current block; the count
// delivered (below length only when the block ended) or -1 with lzerror set.
// inflate_huffman sets up a fixed or dynamic block (as ZS_BTYPE says) on its first call, then decodes
// through inflate_codes.
int inflate_stored(unsigned length);
int inflate_huffman(unsigned length);
int inflate_codes(unsigned length);

// A pending match (ZS_INMATCH): written by inflate_codes (a match it takes over), copypending (each piece it
// copies), and the short reads readpending (the bytes it copies) and readsymbol (a match it starts).
extern unsigned matchlen; // bytes of a pending match still to copy
extern unsigned matchsrc; // window position of its next source byte
// Bytes of the current stored block still to copy: written by inflate_stored (its set-up, then each run it
// copies) and by readstored.
extern unsigned storedlen;

// Set by a block decoder that stopped before it would wait for input (stopforinput): its result is what it
// delivered, and the block goes on at the next read. The read driver clears it.
extern bool inputstop;

// Room past a request, to the window's end, that makes decoding ahead worth a stretch of its own.
constexpr unsigned MARGINAHEAD = 1024;

// Whether a read of a few bytes in a Huffman block between symbols would decode ahead: the input buffered for
// the stretch and the room in the window for it.
inline bool aheadroom() { return wp + MARGINAHEAD + 8 < WBUF && static_cast<std::size_t>(inend - inptr) >= FASTIN; }

// The next bytes of a pending match, for a request that the match covers
// without the window's end in the way: the bytes, state and result that
// inflate_codes and the output step give such a request, without the calls
// between. -1, with nothing done, for any other request.
inline int readpending(char *buffer, unsigned length) {
  unsigned d = matchsrc;
  if (length > matchlen || wp + length >= WBUF)
    return -1;
  // What inflate_codes does with such a request: one piece, cut at the
  // request, copied bytewise, no move of the window; then the output step.
  matchlen -= length;
  matchsrc = d + length;
  if (!matchlen)
    zipstate &= static_cast<uch>(~ZS_INMATCH);
  return delivershort(slide + d, buffer, length);
}

// A one-byte read in a Huffman block, between symbols: the next symbol decoded through the fast decoder's
// tables, and its first byte delivered, a match's other bytes left pending: the state and the result that
// inflate_codes and the output step give such a read. -1, with nothing done, where the symbol is neither a
// literal nor a match, or the read may meet the window's end.
__attribute__((always_inline)) inline int readsymbol(char *buffer) {
  if (wp + 1 >= WBUF)
    return -1;
  unsigned s = fastsymbol();
  if (s < ONEBYTE_MATCH) {
    if (!s)
      return -1;
    uch v = static_cast<uch>(s);
    return delivershort(&v, buffer, 1);
  }
  // What inflate_codes does with a match for one byte: a piece of one byte from wp minus the distance.
  unsigned d = wp - (s >> ONEBYTE_DISTSHIFT);
  matchlen = (s & (ONEBYTE_MATCH - 1)) - 1;
  matchsrc = d + 1;
  zipstate |= ZS_INMATCH;
  return delivershort(slide + d, buffer, 1);
}

// The next bytes of a stored block whose set-up is done, for a request that
// the block and the buffered input cover without the window's end in the way:
// what inflate_stored and the output step give it. -1, with nothing done, for
// any other request.
inline int readstored(char *buffer, unsigned length) {
  if (length > storedlen || length > static_cast<unsigned>(inend - inptr) || wp + length >= WBUF)
    return -1;
  const uch *src = inptr;
  inptr = src + length;
  storedlen -= length;
  return delivershort(src, buffer, length);
}

#pragma GCC visibility pop

#endif
