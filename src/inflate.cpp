// inflate.cpp - DEFLATE decoding (RFC 1951) through the 32 KiB window, resumable after any byte.
#include "inflate.h"

#include "crc32.h"
#include "fastcodes.h"
#include "lzerror.h"

#include <cassert>
#include <cstring>

constexpr std::array<ush, 17> mask_bits = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                           0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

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

static_assert(mask_bits[16] == 0xFFFF && mask_bits[9] == 0x1FF, "mask_bits[n] is 2^n - 1");
static_assert(cplens[28] == 258 && cplext[28] == 0, "symbol 285 is length 258 without extra bits");
static_assert(cpdist[29] + (1u << cpdext[29]) - 1 == WSIZE, "the longest distance is the window");

namespace {

// The smallest request decoded straight into the caller's buffer: the window takes only the last 32 KiB of
// its bytes, once at the read's end, but the CRC then reads them apart from a copy. Measured side by side,
// reads of 128 KiB lost 2 % so, reads of 256 KiB gained 4 %.
constexpr unsigned DIRECTMIN = 8 * WSIZE;

// Pieces of a copy shorter than this are copied a byte at a time: no call for a few bytes.
constexpr unsigned COPY_SHORT = 16;

// Copies up to the end of the window need the window wrapped right after the write.
inline void wrapwindow() {
  if (wp >= WSIZE) {
    copyout();
    wp = 0;
    outpos = 0;
  }
}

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
    return -1;
  }
  bl = lookahead(fixed ? LOOK_FIXEDLIT : LOOK_DYNLIT, shortest, longest);
  int r = fillcode(true, dl, nd, cpdist.data(), cpdext.data(), &shortest, &longest);
  if (r != CODE_OK && r != CODE_EMPTY && !(fixed && r == CODE_INCOMPLETE)) {
    lzerror = LZ_E_DATA;
    return -1;
  }
  bd = lookahead(fixed ? LOOK_FIXEDDIST : LOOK_DYNDIST, shortest, longest);
  fastfixed = fixed;
  return 0;
}

// The fixed block's tables are filled once, and again only after a dynamic block's.
void setupfixed() {
  if (!fastfixed) {
    [[maybe_unused]] int r = setcodes(fixedlengths.data(), NLIT, fixedlengths.data() + NLIT, NDIST, true);
    assert(r == 0);
  }
  bl = LOOK_FIXEDLIT;
  bd = LOOK_FIXEDDIST;
}

int setupdynamic() {
  unsigned ll[NLITSENT + NDIST];
  ulg b = bb;
  unsigned k = bk;

  fillbits(b, k, 5);
  unsigned nl = NSELF + (b & 0x1F); // every literal and the end of the block, then HLIT lengths
  dropbits(b, k, 5);
  fillbits(b, k, 5);
  unsigned nd = 1 + (b & 0x1F);
  dropbits(b, k, 5);
  fillbits(b, k, 4);
  unsigned nb = 4 + (b & 0xF);
  dropbits(b, k, 4);
  if (nl > NLITSENT || nd > NDIST) {
    lzerror = LZ_E_DATA;
    return -1;
  }

  unsigned j = 0;
  for (; j < nb; j++) {
    fillbits(b, k, 3);
    ll[border[j]] = b & 7;
    dropbits(b, k, 3);
  }
  for (; j < NCLEN; j++)
    ll[border[j]] = 0;

  // The code-length code: complete, or a single one-bit code. The lookup below reads an entry's bits and
  // value, never its kind, so the spare one-bit code of a single code reads as that code's value, in one
  // bit: a stream that uses it decodes, as it always has with this library.
  std::uint32_t cl[1u << CLBITS];
  unsigned cb;
  if (fillcodelengths(cl, ll, &cb) != CODE_OK) {
    lzerror = LZ_E_DATA;
    return -1;
  }
  assert(cb >= 1 && cb <= CLBITS); // the 3-bit lengths fit the root: no sub-tables
  if (cl[1] & FEXC)
    cl[1] = cl[0];

  // The code lengths of both codes form one sequence, so repeats may cross
  // from the literal/length lengths into the distance lengths.
  unsigned n = nl + nd;
  unsigned m = mask_bits[cb];
  unsigned i = 0;
  unsigned prev = 0;
  while (i < n) {
    fillbits(b, k, cb);
    std::uint32_t ent = cl[b & m];
    dropbits(b, k, ent & 0xFF);
    unsigned sym = ent >> 16;
    if (sym < 16) {
      ll[i++] = prev = sym;
      continue;
    }
    unsigned count;
    unsigned len;
    if (sym == 16) {
      fillbits(b, k, 2);
      count = 3 + (b & 3);
      dropbits(b, k, 2);
      len = prev;
    } else if (sym == 17) {
      fillbits(b, k, 3);
      count = 3 + (b & 7);
      dropbits(b, k, 3);
      len = prev = 0;
    } else {
      fillbits(b, k, 7);
      count = 11 + (b & 0x7F);
      dropbits(b, k, 7);
      len = prev = 0;
    }
    if (i + count > n) {
      lzerror = LZ_E_DATA;
      return -1;
    }
    while (count--)
      ll[i++] = len;
  }
  if (pastend(k)) { // the input ended inside the block header
    lzerror = LZ_E_DATA;
    return -1;
  }
  bb = b;
  bk = k;
  return setcodes(ll, nl, ll + nl, nd, false);
}

// The entry of the next code in the packed table t of a root of rb bits, for the exact decoder: with ahead
// bits (the lookahead bl or bd) fetched first, then whole bytes while the entry needs more bits than are held;
// a link's root bits are dropped and the entry is its sub-table's. Not yet taken.
std::uint32_t codeentry(const std::uint32_t *t, unsigned rb, unsigned ahead, ulg &b, unsigned &k) {
  fillbits(b, k, ahead);
  std::uint32_t ent;
  while (codebits(ent = t[b & mask_bits[rb]]) > k)
    fillbits(b, k, k + 1);
  if (ent & FSUB) {
    dropbits(b, k, rb);
    const std::uint32_t *sub = t + (ent >> 16);
    unsigned w = (ent >> 8) & 0xF;
    while (codebits(ent = sub[b & mask_bits[w]]) > k)
      fillbits(b, k, k + 1);
  }
  return ent;
}

// Takes a length or distance entry's code and extra bits: its value.
unsigned codevalue(std::uint32_t ent, ulg &b, unsigned &k) {
  unsigned c = (ent >> 8) & 0xF;
  unsigned x = (ent & 0xFF) - c;
  dropbits(b, k, c);
  fillbits(b, k, x);
  unsigned v = (ent >> 16) + (b & mask_bits[x]);
  dropbits(b, k, x);
  return v;
}

// A long run: folded and moved in one pass.
__attribute__((noinline)) void deliverrun(const uch *s, unsigned length) {
  updcrccopy(reinterpret_cast<uch *>(outbuf), s, length);
}
} // namespace

unsigned crclag;

void copyout() {
  if (crclag) { // the bytes before outpos that short reads delivered
    updcrc(slide + outpos - crclag, crclag);
    crclag = 0;
  }
  assert(outpos <= wp && wp <= WSIZE);
  unsigned length = wp - outpos;
  if (length == 0)
    return;
  const uch *s = slide + outpos;
  if (length < 8) {
    // Small reads deliver a byte or a few at a time: fold and copy them in place.
    char *o = outbuf;
    ulg c = curr_crc;
    for (unsigned j = 0; j < length; j++) {
      c = crc_32_tab[(c ^ s[j]) & 0xFF] ^ (c >> 8);
      o[j] = static_cast<char>(s[j]);
    }
    curr_crc = c;
  } else {
    deliverrun(s, length);
  }
  outbuf += length;
  outpos = static_cast<ush>(outpos + length);
  outsiz += length;
}

namespace {

// Delivers the bytes decoded straight into the caller's buffer: into the CRC and the count, and their last
// 32 KiB into the window, where the window's positions would have put them.
void flushdirect() {
  uch *end = reinterpret_cast<uch *>(outbuf);
  unsigned n = static_cast<unsigned>(end - directstart);
  updcrc(directstart, n);
  outsiz += n;
  unsigned m = n < WSIZE ? n : WSIZE;
  unsigned pos = (wp + n - m) & (WSIZE - 1);
  unsigned first = WSIZE - pos < m ? WSIZE - pos : m;
  std::memcpy(slide + pos, end - m, first);
  std::memcpy(slide, end - m + first, m - first);
  wp = (wp + n) & (WSIZE - 1);
  outpos = static_cast<ush>(wp);
  directstart = nullptr;
}

} // namespace

int inflate_stored(unsigned length) {
  if (directstart) // a stored block goes through the window
    flushdirect();
  if (!(zipstate & ZS_BLKINIT)) {
    ulg b = bb;
    unsigned k = bk;
    dropbits(b, k, k & 7);
    unsigned f[4];
    bool ended = false;
    for (unsigned &c : f) {
      int byte;
      if (k >= 8) {
        byte = static_cast<int>(b & 0xFF);
        dropbits(b, k, 8);
        ended |= pastend(k);
      } else {
        byte = fetchbyte();
        ended |= byte < 0;
      }
      c = static_cast<unsigned>(byte) & 0xFF;
    }
    bb = 0;
    bk = 0;
    bover = 0;
    unsigned len = f[0] | f[1] << 8;
    unsigned nlen = f[2] | f[3] << 8;
    if (ended || (nlen ^ 0xFFFF) != len) {
      lzerror = LZ_E_DATA;
      return -1;
    }
    storedlen = len;
    zipstate |= ZS_BLKINIT;
  }

  // The data go from the input buffer to the window in runs, each cut where
  // the block, the request, the window or the buffered input ends.
  unsigned i = 0;
  while (i < length) {
    if (storedlen == 0) {
      zipstate &= ZS_ENDBLOCK;
      break;
    }
    if (inptr == inend) {
      if (fillinbuf() < 0) { // the input ended inside the block's data
        lzerror = LZ_E_DATA;
        return -1;
      }
      --inptr; // the refill's first byte starts the run
    }
    unsigned e = storedlen;
    if (e > length - i)
      e = length - i;
    if (e > WSIZE - wp)
      e = WSIZE - wp;
    if (e > static_cast<unsigned>(inend - inptr))
      e = static_cast<unsigned>(inend - inptr);
    if (e < COPY_SHORT) {
      for (unsigned j = 0; j < e; j++)
        slide[wp + j] = inptr[j];
    } else {
      std::memcpy(slide + wp, inptr, e);
    }
    inptr += e;
    wp += e;
    storedlen -= e;
    i += e;
    wrapwindow();
  }
  copyout();
  assert(wp < WSIZE && i <= length);
  return static_cast<int>(i);
}

int inflate_huffman(unsigned length) {
  if (!(zipstate & ZS_BLKINIT)) {
    if ((zipstate & ZS_BTYPE) == ZS_FIXED)
      setupfixed();
    else if (setupdynamic())
      return -1;
    zipstate |= ZS_BLKINIT;
  }
  return inflate_codes(length);
}

uch *directstart;
unsigned matchlen;
unsigned matchsrc;
unsigned storedlen;

int decodesymbol(unsigned &n, unsigned &d) {
  ulg b = bb;
  unsigned k = bk;
  std::uint32_t ent = codeentry(littab, LBITS, static_cast<unsigned>(bl), b, k);
  int r;
  if (ent & (FLIT | FEXC)) {
    if (!(ent & (FLIT | FEND)))
      return -1;
    n = (ent >> 16) & 0xFF; // a literal's value
    dropbits(b, k, ent & 0xFF);
    r = ent & FLIT ? SYMBOL_LITERAL : SYMBOL_END;
  } else {
    n = codevalue(ent, b, k);
    ent = codeentry(disttab, DBITS, static_cast<unsigned>(bd), b, k);
    if (ent & FEXC)
      return -1;
    d = codevalue(ent, b, k);
    r = SYMBOL_MATCH;
  }
  if (pastend(k))
    return -1;
  bb = b;
  bk = k;
  return r;
}

namespace {

// Decodes into the caller's buffer, through the direct stretch or one exact step, adding the bytes to i, for
// a request of length bytes. FAST_DONE to go on; FAST_END at the end of the block; FAST_MATCH for a match
// longer than the request's rest, with the direct bytes delivered, n its length and d its source in the
// window; -1 with lzerror set.
int directstep(unsigned &i, unsigned length, unsigned &n, unsigned &d) {
  if (!directstart) {
    copyout(); // nothing is pending but the short reads' CRC lag
    directstart = reinterpret_cast<uch *>(outbuf);
  }
  uch *const from = reinterpret_cast<uch *>(outbuf);
  uch *const end = from + (length - i);
  uch *q = from;
  unsigned dist = 0;
  int r = FAST_SLOW;
  if (static_cast<std::size_t>(inend - inptr) >= FASTIN && !bover)
    r = fastdirect(q, directstart, end, n, dist);
  if (r == FAST_SLOW) {
    int sym = decodesymbol(n, dist);
    if (sym < 0) {
      lzerror = LZ_E_DATA;
      return -1;
    }
    if (sym == SYMBOL_LITERAL) {
      *q++ = static_cast<uch>(n);
    } else if (sym == SYMBOL_END) {
      r = FAST_END;
    } else if (n > static_cast<std::size_t>(end - q)) {
      r = FAST_MATCH;
    } else {
      // From the history before directstart, in the window, or from the bytes since.
      for (unsigned j = 0; j < n; j++, q++)
        *q = dist > static_cast<std::size_t>(q - directstart) ? slide[(wp - (dist - (q - directstart))) & (WSIZE - 1)]
                                                              : *(q - dist);
    }
  }
  i += static_cast<unsigned>(q - from);
  outbuf = reinterpret_cast<char *>(q);
  if (r == FAST_MATCH) {
    flushdirect();
    d = wp - dist;
  }
  return r == FAST_SLOW ? FAST_DONE : r;
}

} // namespace

int inflate_codes(unsigned length) {
  unsigned i = 0;
  while (i < length) {
    int fast = FAST_SLOW;
    unsigned n = 0; // a match handed over: its length
    unsigned d = 0; // and its source, wp minus the distance (modulo 2^32)
    if (!(zipstate & ZS_INMATCH) && (directstart || length - i >= DIRECTMIN)) {
      // A large request, decoded straight into the caller's buffer until its end.
      fast = directstep(i, length, n, d);
      if (fast < 0)
        return -1;
      if (fast == FAST_DONE)
        continue;
      if (fast == FAST_END) {
        zipstate &= ZS_ENDBLOCK;
        break;
      }
    } else if (!(zipstate & ZS_INMATCH) && length - i >= FASTOUT && static_cast<std::size_t>(inend - inptr) >= FASTIN) {
      // The fast stretch pays for its set-up over several symbols; a request
      // for a few bytes decodes them step by step.
      fast = fastcodes(i, length, n, d);
      if (fast == FAST_DONE) { // the request is met, or the window is full
        wrapwindow();
        continue;
      }
      if (fast == FAST_END) {
        zipstate &= ZS_ENDBLOCK;
        break;
      }
    }
    if (!(zipstate & ZS_INMATCH)) {
      if (fast == FAST_SLOW) {
        unsigned value; // a literal's byte, or a match's length
        unsigned dist;
        int sym = decodesymbol(value, dist);
        if (sym < 0) {
          lzerror = LZ_E_DATA;
          return -1;
        }
        if (sym == SYMBOL_LITERAL) {
          slide[wp++] = static_cast<uch>(value);
          wrapwindow();
          i++;
          continue;
        }
        if (sym == SYMBOL_END) {
          zipstate &= ZS_ENDBLOCK;
          break;
        }
        n = value;
        d = wp - dist;
      }
      matchlen = n;
      matchsrc = d;
    }

    // Copy the match in pieces that end at the window's end (for source and
    // destination alike) or where the request is met.
    zipstate &= static_cast<uch>(~ZS_INMATCH);
    do {
      matchsrc &= WSIZE - 1;
      unsigned e = WSIZE - (matchsrc > wp ? matchsrc : wp);
      if (e > matchlen)
        e = matchlen;
      if (i + e > length) {
        zipstate |= ZS_INMATCH;
        e = length - i;
      }
      i += e;
      matchlen -= e;
      if (e > wp - matchsrc || e < COPY_SHORT) {
        // The piece reads bytes it writes itself (a repeated run), or is short.
        for (; e; e--)
          slide[wp++] = slide[matchsrc++];
      } else {
        // Source after destination may overlap; a forward move copies as
        // an ascending byte copy would.
        std::memmove(slide + wp, slide + matchsrc, e);
        wp += e;
        matchsrc += e;
      }
      wrapwindow();
    } while (matchlen && !(zipstate & ZS_INMATCH));
  }
  // Bytes decoded straight into the buffer wait for the read's end: the next block may go on so.
  if (directstart && (i == length || (zipstate & (ZS_BTYPE | ZS_LASTBLK)) == ZS_LASTBLK))
    flushdirect();
  copyout();
  assert(wp < WSIZE && i <= length && (matchlen != 0 || !(zipstate & ZS_INMATCH)));
  return static_cast<int>(i);
}
