// inflate.h - the DEFLATE engine: bit input, Huffman tables, the window's
// output step and the block decoders that the read driver calls.
//
// It works on the shared state of state.h, hands stretches of Huffman blocks
// to the fast decoder of fastcodes.h, and folds its output into the CRC-32 of
// crc32.h; it calls nothing of the stream reader above it.
#ifndef VEKUNZ_INFLATE_H
#define VEKUNZ_INFLATE_H

#include "crc32.h"
#include "fastcodes.h"
#include "state.h"
#include "types.h"

#include <array>
#include <cstddef>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

extern const std::array<ush, 17> mask_bits; // mask_bits[n] = 2^n - 1

// The DEFLATE alphabets: base lengths and extra bits of symbols 257..287
// (286 and 287 carry EXTRA_INVALID), base distances and extra bits.
extern const std::array<unsigned, NCLEN> border;
extern const std::array<ush, NLIT - NSELF> cplens;
extern const std::array<ush, NLIT - NSELF> cplext;
extern const std::array<ush, NDIST> cpdist;
extern const std::array<ush, NDIST> cpdext;

// Fetches whole bytes into the local bit buffer b/k until it holds n bits. A
// byte past the end of the input enters as 0xFF and is counted in bover, so
// that looking ahead is harmless and consuming such bits can be told.
inline void fillbits(ulg &b, unsigned &k, unsigned n) {
  while (k < n) {
    int c = fetchbyte();
    if (c < 0) {
      c = 0xFF;
      bover += 8;
    }
    b |= static_cast<ulg>(c) << k;
    k += 8;
  }
}

inline void dropbits(ulg &b, unsigned &k, unsigned n) {
  b >>= n;
  k -= n;
}

// True when a reader holding k bits has consumed bits from past the end of the input.
inline bool pastend(unsigned k) { return k < bover; }

enum { SYMBOL_LITERAL, SYMBOL_END, SYMBOL_MATCH };

// Decodes the next symbol of the current block from the bit buffer through the packed tables of
// fastcodes.h. Before the literal/length lookup it fetches bl bits, before the distance lookup bd (the
// lookahead the block's set-up chose), and after that single bytes only while the entry found needs more
// bits than are held: no byte beyond the lookahead that the symbol does not need, since every byte fetched
// is one a read may wait for on a pipe, or meet a read error at. SYMBOL_LITERAL (n the byte), SYMBOL_END,
// or SYMBOL_MATCH (n the length, d the distance). -1 for an invalid code (a length in a block without
// distance codes meets one: its distance table holds nothing else) or a symbol that takes bits past the
// end of the input; the bit buffer is then not stored back.
int decodesymbol(unsigned &n, unsigned &d);

// Delivers the window bytes produced since the last delivery to the caller.
void copyout();

// Block decoders: produce up to length bytes of the current block; the count
// delivered (below length only when the block ended) or -1 with lzerror set.
// inflate_huffman sets up a fixed or dynamic block (as ZS_BTYPE says) on its first call, then decodes
// through inflate_codes.
int inflate_stored(unsigned length);
int inflate_huffman(unsigned length);
int inflate_codes(unsigned length);

// The first byte that the current read decoded straight into the caller's buffer and that the window does
// not hold yet, or null: the bytes from here to outbuf are the newest history, not yet delivered. The read
// that ends delivers them; one that fails may leave it set, so the open of a stream clears it. Written by
// directstep (set), flushdirect (cleared) and the open.
extern uch *directstart;
// A pending match (ZS_INMATCH): written by inflate_codes (a match it takes over, then each piece it copies)
// and by the short reads readpending (the bytes it copies) and readsymbol (a match it starts).
extern unsigned matchlen; // bytes of a pending match still to copy
extern unsigned matchsrc; // window position of its next source byte
// Bytes of the current stored block still to copy: written by inflate_stored (its set-up, then each run it
// copies) and by readstored.
extern unsigned storedlen;

// Bytes that the short-read paths delivered and did not fold into the CRC: the window's last ones before
// outpos. The output step folds them in before anything else; every read that ends a block runs it.
// Written by the short reads (delivershort, adding), copyout (cleared) and the open.
extern unsigned crclag;

// A short run's whole output step: the length bytes at src (not in the way of the window's end) go into
// the window at wp and into buffer, and into the delivered count; the CRC takes them later.
inline int delivershort(const uch *src, char *buffer, unsigned length) {
  uch *dst = slide + wp;
  unsigned j = 0;
  do {
    uch v = src[j];
    dst[j] = v;
    buffer[j] = static_cast<char>(v);
  } while (++j < length);
  crclag += length;
  wp += length;
  outpos = static_cast<ush>(wp);
  outbuf = buffer + length;
  outsiz += length;
  return static_cast<int>(length);
}

// The next bytes of a pending match, for a request that the match covers
// without the window's end in the way: the bytes, state and result that
// inflate_codes and the output step give such a request, without the calls
// between. -1, with nothing done, for any other request.
inline int readpending(char *buffer, unsigned length) {
  unsigned d = matchsrc & (WSIZE - 1);
  if (length > matchlen || d + length > WSIZE || wp + length >= WSIZE)
    return -1;
  // What inflate_codes does with such a request: one piece, cut at the
  // request, copied bytewise, no wrap; then the output step.
  matchlen -= length;
  if (matchlen) {
    matchsrc = (d + length) & (WSIZE - 1);
  } else {
    matchsrc = d + length;
    zipstate &= static_cast<uch>(~ZS_INMATCH);
  }
  return delivershort(slide + d, buffer, length);
}

// A one-byte read in a Huffman block, between symbols: the next symbol decoded through the fast decoder's
// tables, and its first byte delivered, a match's other bytes left pending: the state and the result that
// inflate_codes and the output step give such a read. -1, with nothing done, where the symbol is neither a
// literal nor a match, or the read may meet the window's end.
__attribute__((always_inline)) inline int readsymbol(char *buffer) {
  if (wp + 1 >= WSIZE)
    return -1;
  unsigned s = fastsymbol();
  if (s < ONEBYTE_MATCH) {
    if (!s)
      return -1;
    uch v = static_cast<uch>(s);
    return delivershort(&v, buffer, 1);
  }
  // What inflate_codes does with a match for one byte: a piece of one byte from wp minus the distance.
  unsigned d = (wp - (s >> ONEBYTE_DISTSHIFT)) & (WSIZE - 1);
  matchlen = (s & (ONEBYTE_MATCH - 1)) - 1;
  matchsrc = (d + 1) & (WSIZE - 1);
  zipstate |= ZS_INMATCH;
  return delivershort(slide + d, buffer, 1);
}

// The next bytes of a stored block whose set-up is done, for a request that
// the block and the buffered input cover without the window's end in the way:
// what inflate_stored and the output step give it. -1, with nothing done, for
// any other request.
inline int readstored(char *buffer, unsigned length) {
  if (length > storedlen || length > static_cast<unsigned>(inend - inptr) || wp + length >= WSIZE)
    return -1;
  const uch *src = inptr;
  inptr = src + length;
  storedlen -= length;
  return delivershort(src, buffer, length);
}

#pragma GCC visibility pop

#endif
