// blocksetup.cpp - a Huffman block's set-up: the fixed code, or the code lengths a dynamic header sends.
#include "blocksetup.h"

#include "bits.h"
#include "codetables.h"
#include "lzerror.h"
#include "state.h"

#include <array>
#include <cassert>
#include <cstdint>

namespace {

// The DEFLATE alphabets: the order in which a dynamic header sends the code-length code's lengths; the base
// lengths and extra bits of length symbols 257 to 287; the base distances and extra bits.
constexpr std::array<unsigned, NCLEN> border = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr std::array<ush, NLIT - NSELF> cplens = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// Symbols 286 and 287, which only the fixed code gives codes, stand for no length: their entries are
// invalid codes.
constexpr std::array<ush, NLIT - NSELF> cplext = [] {
  std::array<ush, NLIT - NSELF> x = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  for (unsigned v = NLITSENT; v < NLIT; v++)
    x[v - NSELF] = EXTRA_INVALID;
  return x;
}();
constexpr std::array<ush, NDIST> cpdist = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<ush, NDIST> cpdext = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static_assert(cplens[28] == 258 && cplext[28] == 0, "symbol 285 is length 258 without extra bits");
static_assert(cpdist[29] + (1u << cpdext[29]) - 1 == WSIZE, "the longest distance is the window");

// The fixed code's lengths (RFC 1951, 3.2.6): literal/length values 0-143 8 bits, 144-255 9, 256-279 7,
// 280-287 8; the 30 distance values 5 bits.
constexpr std::array<unsigned, NLIT + NDIST> fixedlengths = [] {
  std::array<unsigned, NLIT + NDIST> l{};
  for (unsigned i = 0; i < NLIT + NDIST; i++)
    l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : i < NLIT ? 8 : 5;
  return l;
}();
static_assert(fixedlengths[143] == 8 && fixedlengths[144] == 9 && fixedlengths[279] == 7 && fixedlengths[287] == 8,
              "the fixed literal/length code");

bool fastfixed; // the packed tables hold the fixed block's codes

// The lookahead asked for in a fixed block: its shortest literal/length code, and its distance codes' one
// length; in a dynamic block 9 and 6 bits. The bytes a read fetches follow from these (decodesymbol).
constexpr unsigned LOOK_FIXEDLIT = 7;
constexpr unsigned LOOK_FIXEDDIST = 5;
constexpr unsigned LOOK_DYNLIT = 9;
constexpr unsigned LOOK_DYNDIST = 6;

// The exact decoder's lookahead: the bits it fetches before a table lookup. The width asked for is lowered
// to the code's longest length, as no code of the block needs more bits, and raised to its shortest, as
// every code needs that many.
int lookahead(unsigned asked, unsigned shortest, unsigned longest) {
  return static_cast<int>(asked > longest ? longest : asked < shortest ? shortest : asked);
}

// Fills the packed tables with the block's codes, the literal/length code ll[0..nl-1] and the distance code
// dl[0..nd-1], and sets the exact decoder's lookahead: 0, or -1 with lzerror where a code is refused. The
// literal/length code must be complete (or a single one-bit code); the distance code may also have no codes,
// and the fixed one leaves two codes free.
int setcodes(const unsigned *ll, unsigned nl, const unsigned *dl, unsigned nd, bool fixed) {
  unsigned shortest;
  unsigned longest;
  fastfixed = false;
  if (fillcode(false, ll, nl, cplens.data(), cplext.data(), &shortest, &longest) != CODE_OK) {
    lzerror = LZ_E_DATA;
    lzreason = VEKUNZX_E_LENGTHS;
    return -1;
  }
  bl = lookahead(fixed ? LOOK_FIXEDLIT : LOOK_DYNLIT, shortest, longest);
  int r = fillcode(true, dl, nd, cpdist.data(), cpdext.data(), &shortest, &longest);
  if (r != CODE_OK && r != CODE_EMPTY && !(fixed && r == CODE_INCOMPLETE)) {
    lzerror = LZ_E_DATA;
    lzreason = VEKUNZX_E_LENGTHS;
    return -1;
  }
  bd = lookahead(fixed ? LOOK_FIXEDDIST : LOOK_DYNDIST, shortest, longest);
  codeshape(ll, nl, dl, nd);
  fastfixed = fixed;
  return 0;
}

// A dynamic header refused: its code lengths, or the input's end where the bits taken are past it. -1.
int lengthsfail(unsigned k) {
  lzerror = LZ_E_DATA;
  lzreason = pastend(k) ? VEKUNZX_E_TRUNCATED : VEKUNZX_E_LENGTHS;
  return -1;
}

// Decodes n code lengths into ll from the local bit buffer b/k, through the code-length code's table cl, a
// root of cb bits. The code lengths of both codes form one sequence, so repeats may cross from the
// literal/length lengths into the distance lengths. 0, or -1 with lzerror LZ_E_DATA for a repeat past the
// end; with buffered, SETUP_WAIT where the bytes buffered end first.
template <bool buffered>
int readlengths(const std::uint32_t *cl, unsigned cb, unsigned *ll, unsigned n, ulg &b, unsigned &k) {
  unsigned m = mask_bits[cb];
  unsigned i = 0;
  unsigned prev = 0;
  while (i < n) {
    // The bits above those held are 0, and a code's entry is the same whatever bits follow it.
    if (!fill<buffered>(b, k, cb) && (cl[b & m] & 0xFF) > k)
      return SETUP_WAIT;
    std::uint32_t ent = cl[b & m];
    dropbits(b, k, ent & 0xFF);
    unsigned sym = ent >> 16;
    if (sym < 16) {
      ll[i++] = prev = sym;
      continue;
    }
    if (!fill<buffered>(b, k, sym == 16 ? 2 : sym == 17 ? 3 : 7))
      return SETUP_WAIT;
    unsigned count;
    unsigned len;
    if (sym == 16) {
      count = 3 + (b & 3);
      dropbits(b, k, 2);
      len = prev;
    } else if (sym == 17) {
      count = 3 + (b & 7);
      dropbits(b, k, 3);
      len = prev = 0;
    } else {
      count = 11 + (b & 0x7F);
      dropbits(b, k, 7);
      len = prev = 0;
    }
    if (i + count > n)
      return lengthsfail(k);
    while (count--)
      ll[i++] = len;
  }
  return 0;
}

// setupdynamic, and with buffered setupdynamicbuffered.
template <bool buffered> int dynamicheader() {
  unsigned ll[NLITSENT + NDIST];
  ulg b = bb;
  unsigned k = bk;

  if (!fill<buffered>(b, k, 5 + 5 + 4))
    return SETUP_WAIT;
  unsigned nl = NSELF + (b & 0x1F); // every literal and the end of the block, then HLIT lengths
  dropbits(b, k, 5);
  unsigned nd = 1 + (b & 0x1F);
  dropbits(b, k, 5);
  unsigned nb = 4 + (b & 0xF);
  dropbits(b, k, 4);
  if (nl > NLITSENT || nd > NDIST)
    return lengthsfail(k);

  unsigned j = 0;
  for (; j < nb; j++) {
    if (!fill<buffered>(b, k, 3))
      return SETUP_WAIT;
    ll[border[j]] = b & 7;
    dropbits(b, k, 3);
  }
  for (; j < NCLEN; j++)
    ll[border[j]] = 0;

  // The code-length code: complete, or a single one-bit code. readlengths looks up an entry's bits and
  // value, never its kind, so the spare one-bit code of a single code reads as that code's value, in one
  // bit: a stream that uses it decodes, as it always has with this library.
  std::uint32_t cl[1u << CLBITS];
  unsigned cb;
  if (fillcodelengths(cl, ll, &cb) != CODE_OK)
    return lengthsfail(k);
  assert(cb >= 1 && cb <= CLBITS); // the 3-bit lengths fit the root: no sub-tables
  if (cl[1] & FEXC)
    cl[1] = cl[0];

  if (int r = readlengths<buffered>(cl, cb, ll, nl + nd, b, k))
    return r;
  if (pastend(k)) // the input ended inside the block header
    return lengthsfail(k);
  bb = b;
  bk = k;
  return setcodes(ll, nl, ll + nl, nd, false);
}

} // namespace

// The fixed block's tables are filled once, and again only after a dynamic block's.
void setupfixed() {
  if (!fastfixed) {
    [[maybe_unused]] int r = setcodes(fixedlengths.data(), NLIT, fixedlengths.data() + NLIT, NDIST, true);
    assert(r == 0);
  }
  bl = LOOK_FIXEDLIT;
  bd = LOOK_FIXEDDIST;
}

int setupdynamic() { return dynamicheader<false>(); }

int setupdynamicbuffered() { return dynamicheader<true>(); }
