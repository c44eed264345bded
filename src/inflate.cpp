// inflate.cpp - DEFLATE decoding (RFC 1951) through the 32 KiB window, resumable after any byte.
#include "inflate.h"

#include "cpu.h"
#include "crc32.h"
#include "lzerror.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

constexpr std::array<ush, 17> mask_bits = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                           0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                           0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

constexpr std::array<unsigned, 19> border = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr std::array<ush, 31> cplens = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                        35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr std::array<ush, 31> cplext = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,
                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr std::array<ush, 30> cpdist = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<ush, 30> cpdext = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static_assert(mask_bits[16] == 0xFFFF && mask_bits[9] == 0x1FF, "mask_bits[n] is 2^n - 1");
static_assert(cplens[28] == 258 && cplext[28] == 0, "symbol 285 is length 258 without extra bits");
static_assert(cpdist[29] + (1u << cpdext[29]) - 1 == WSIZE, "the longest distance is the window");

namespace {

constexpr unsigned BMAX = 16;  // longest code the builder takes
constexpr unsigned N_MAX = 288; // most code lengths in one set

// Copies up to the end of the window need the window wrapped right after the write.
inline void wrapwindow() {
  if (wp >= WSIZE) {
    copyout();
    wp = 0;
    outpos = 0;
  }
}

// Packed lookup tables of the current block for the fast stretch of
// inflate_codes only, filled from the code lengths at the block's set-up.
// An entry: bits 0-7 the bits its codes take, bits 8-15 the kind (the extra
// bits of a length or distance, or a flag), bits 16-31 the value (a length or
// distance base, or one or two literals). Codes longer than the table's width,
// the end of the block and invalid codes have fallback entries, which send the
// symbol to the huft tables.
constexpr unsigned FLBITS = 10;        // literal/length lookup width
constexpr unsigned FDBITS = 8;         // distance lookup width
constexpr std::uint32_t FLIT = 0x8000; // one literal, or two with FLIT2
constexpr std::uint32_t FLIT2 = 0x4000;
constexpr std::uint32_t FSLOW = 0x2000; // fallback
constexpr std::uint64_t FLMASK = (1u << FLBITS) - 1;
constexpr std::uint64_t FDMASK = (1u << FDBITS) - 1;
std::uint32_t fastlit[1u << FLBITS];
std::uint32_t fastdist[1u << FDBITS];
bool fastfixed; // the tables hold the fixed block's codes

constexpr std::array<uch, 256> revbyte = [] {
  std::array<uch, 256> t{};
  for (unsigned i = 0; i < 256; i++)
    for (unsigned j = 0; j < 8; j++)
      t[i] = static_cast<uch>(t[i] | ((i >> j) & 1) << (7 - j));
  return t;
}();
static_assert(revbyte[1] == 0x80 && revbyte[0x0F] == 0xF0, "revbyte[i] is i with its 8 bits reversed");

// Fills t (2^bits entries) with the entries of the canonical code of lengths
// len[0..n-1]; values from s on take base d[] and extra bits e[] (99: invalid).
void fillfast(std::uint32_t *t, unsigned bits, const unsigned *len, unsigned n, unsigned s, const ush *d,
              const ush *e) {
  unsigned size = 1u << bits;
  unsigned count[BMAX + 1] = {};
  for (unsigned i = 0; i < n; i++)
    count[len[i]]++;
  count[0] = 0;
  unsigned used = 0; // the share of the code space the codes take, in units of 2^-BMAX
  for (unsigned l = 1; l <= BMAX; l++)
    used += count[l] << (BMAX - l);
  if (used != 1u << BMAX) { // an incomplete code leaves entries that no code reaches
    for (unsigned i = 0; i < size; i++)
      t[i] = FSLOW;
  }
  unsigned next[BMAX + 1];
  unsigned code = 0;
  for (unsigned l = 1; l <= BMAX; l++) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (unsigned v = 0; v < n; v++) {
    unsigned l = len[v];
    if (l == 0)
      continue;
    unsigned c = next[l]++;
    // The code bit-reversed, as it comes from the stream.
    unsigned r = (static_cast<unsigned>(revbyte[c & 0xFF]) << 8 | revbyte[c >> 8]) >> (16 - l);
    if (l > bits) { // the entry of the code's first bits
      t[r & (size - 1)] = FSLOW;
      continue;
    }
    std::uint32_t ent;
    if (v < s)
      ent = v > 255 ? FSLOW : FLIT | v << 16 | l; // 256: the end of the block
    else if (e[v - s] == 99)
      ent = FSLOW;
    else
      ent = static_cast<std::uint32_t>(d[v - s]) << 16 | static_cast<std::uint32_t>(e[v - s]) << 8 | l;
    for (unsigned i = r; i < size; i += 1u << l)
      t[i] = ent;
  }
}

// Pairs literals whose two codes fit in the lookup width into one entry. The
// entry of the bits after a first code lies at a lower index, so a descending
// pass reads it before it is paired itself.
void pairliterals() {
  for (unsigned i = (1u << FLBITS); i-- > 0;) {
    std::uint32_t a = fastlit[i];
    if (!(a & FLIT))
      continue;
    unsigned la = a & 0xFF;
    std::uint32_t b = fastlit[i >> la];
    unsigned lb = b & 0xFF;
    if ((b & FLIT) && la + lb <= FLBITS)
      fastlit[i] = FLIT | FLIT2 | (a & 0xFF0000) | (b & 0xFF0000) << 8 | (la + lb);
  }
}

void buildfast(const unsigned *ll, unsigned nl, const unsigned *dl, unsigned nd) {
  fillfast(fastlit, FLBITS, ll, nl, 257, cplens.data(), cplext.data());
  pairliterals();
  fillfast(fastdist, FDBITS, dl, nd, 0, cpdist.data(), cpdext.data());
}

// Releases the block's tables when its decoding ended or failed.
int finishcodes(unsigned length) {
  int r = inflate_codes(length);
  if (r < 0 || !(zipstate & ZS_BLKINIT)) {
    huft_free(&tl);
    huft_free(&td);
  }
  return r;
}

int setupfixed() {
  unsigned l[288];
  int i = 0;
  for (; i < 144; i++)
    l[i] = 8;
  for (; i < 256; i++)
    l[i] = 9;
  for (; i < 280; i++)
    l[i] = 7;
  for (; i < 288; i++)
    l[i] = 8;
  bl = 7;
  int r = huft_build(l, 288, 257, cplens.data(), cplext.data(), &tl, &bl);
  if (r != 0) {
    if (r == 1)
      huft_free(&tl);
    if (r != -1)
      lzerror = LZ_E_INTERNAL;
    return -1;
  }
  for (i = 0; i < 30; i++)
    l[i] = 5;
  bd = 5;
  r = huft_build(l, 30, 0, cpdist.data(), cpdext.data(), &td, &bd);
  if (r > 1 || r < 0) {
    if (r != -1)
      lzerror = LZ_E_INTERNAL;
    huft_free(&tl);
    return -1;
  }
  if (!fastfixed) {
    unsigned fl[288];
    for (i = 0; i < 288; i++)
      fl[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    buildfast(fl, 288, l, 30);
    fastfixed = true;
  }
  return 0;
}

int setupdynamic() {
  unsigned ll[286 + 30];
  ulg b = bb;
  unsigned k = bk;

  fillbits(b, k, 5);
  unsigned nl = 257 + (b & 0x1F);
  dropbits(b, k, 5);
  fillbits(b, k, 5);
  unsigned nd = 1 + (b & 0x1F);
  dropbits(b, k, 5);
  fillbits(b, k, 4);
  unsigned nb = 4 + (b & 0xF);
  dropbits(b, k, 4);
  if (nl > 286 || nd > 30) {
    lzerror = LZ_E_DATA;
    return -1;
  }

  unsigned j = 0;
  for (; j < nb; j++) {
    fillbits(b, k, 3);
    ll[border[j]] = b & 7;
    dropbits(b, k, 3);
  }
  for (; j < 19; j++)
    ll[border[j]] = 0;

  bl = 7;
  int r = huft_build(ll, 19, 19, nullptr, nullptr, &tl, &bl);
  if (r != 0 || !tl) {
    if (r == 1)
      huft_free(&tl);
    if (r != -1)
      lzerror = LZ_E_DATA;
    return -1;
  }

  // The code lengths of both codes form one sequence, so repeats may cross
  // from the literal/length lengths into the distance lengths.
  unsigned n = nl + nd;
  unsigned m = mask_bits[bl];
  unsigned i = 0;
  unsigned prev = 0;
  while (i < n) {
    fillbits(b, k, static_cast<unsigned>(bl));
    const huft *h = tl + (b & m);
    dropbits(b, k, h->b);
    unsigned sym = h->v.n;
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
      huft_free(&tl);
      lzerror = LZ_E_DATA;
      return -1;
    }
    while (count--)
      ll[i++] = len;
  }
  huft_free(&tl);
  if (pastend(k)) { // the input ended inside the block header
    lzerror = LZ_E_DATA;
    return -1;
  }
  bb = b;
  bk = k;

  bl = 9;
  r = huft_build(ll, nl, 257, cplens.data(), cplext.data(), &tl, &bl);
  if (r != 0 || !tl) {
    if (r == 1)
      huft_free(&tl);
    if (r != -1)
      lzerror = LZ_E_DATA;
    return -1;
  }
  bd = 6;
  r = huft_build(ll + nl, nd, 0, cpdist.data(), cpdext.data(), &td, &bd);
  if (r != 0) {
    if (r == 1)
      huft_free(&td);
    if (r != -1)
      lzerror = LZ_E_DATA;
    huft_free(&tl);
    return -1;
  }
  buildfast(ll, nl, ll + nl, nd);
  fastfixed = false;
  return 0;
}

} // namespace

ush getbits(unsigned n) {
  assert(n <= 16);
  ulg b = bb;
  unsigned k = bk;
  fillbits(b, k, n);
  ush r = static_cast<ush>(b & mask_bits[n]);
  dropbits(b, k, n);
  bb = b;
  bk = k;
  return r;
}

int huft_build(const unsigned *b, unsigned n, unsigned s, const ush *d, const ush *e, huft **t, int *m) {
  assert(n >= 1 && n <= N_MAX);
  unsigned c[BMAX + 1] = {};
  for (unsigned i = 0; i < n; i++) {
    assert(b[i] <= BMAX);
    c[b[i]]++;
  }
  if (c[0] == n) { // no codes at all
    *t = nullptr;
    *m = 0;
    return 0;
  }

  int k = 1;
  while (c[k] == 0)
    k++;
  int g = BMAX;
  while (c[g] == 0)
    g--;
  int l = *m;
  if (l < k)
    l = k;
  if (l > g)
    l = g;
  *m = l;

  int y = 1 << k;
  for (int j = k; j < g; j++) {
    y -= static_cast<int>(c[j]);
    if (y < 0)
      return 2;
    y <<= 1;
  }
  y -= static_cast<int>(c[g]);
  if (y < 0)
    return 2;
  c[g] += static_cast<unsigned>(y); // the spare codes become invalid entries

  unsigned x[BMAX + 1];
  x[1] = 0;
  for (int j = 2; j <= g; j++)
    x[j] = x[j - 1] + c[j - 1];
  unsigned v[N_MAX];
  for (unsigned i = 0; i < n; i++)
    if (b[i] != 0)
      v[x[b[i]]++] = i;
  const unsigned *vend = v + (n - c[0]);

  x[0] = 0;
  unsigned i = 0;        // the current code, bit-reversed
  const unsigned *p = v; // next value to place
  int h = -1;            // current table level
  int w = -l;            // bits taken by the levels above the current table
  huft *u[BMAX] = {};    // the table of each level being filled
  huft *q = nullptr;     // the table allocated last
  huft **link = t;       // where the next table allocated is chained
  unsigned z = 0;        // entries of the current table
  huft r{};              // the entry being made

  for (; k <= g; k++) {
    unsigned a = c[k];
    while (a--) {
      // Open tables down to the level of a code of k bits.
      while (k > w + l) {
        h++;
        w += l;
        z = static_cast<unsigned>(g - w) < static_cast<unsigned>(l) ? static_cast<unsigned>(g - w)
                                                                     : static_cast<unsigned>(l);
        unsigned j = static_cast<unsigned>(k - w);
        unsigned f = 1u << j;
        if (j >= z) {
          j = z;
        } else if (f > a + 1) {
          // Fewer codes of this length than slots: widen the table while the
          // longer codes under this prefix fill the slots left free.
          f -= a + 1;
          const unsigned *xp = c + k;
          while (++j < z) {
            f <<= 1;
            if (f <= *++xp)
              break;
            f -= *xp;
          }
        }
        z = 1u << j;
        huft *nt = static_cast<huft *>(std::malloc((z + 1) * sizeof(huft)));
        if (!nt) {
          if (q)
            huft_free(t);
          lzerror = LZ_E_NOMEM;
          return -1;
        }
        *link = nt + 1;
        nt->v.t = nullptr;
        link = &nt->v.t;
        q = nt + 1;
        u[h] = q;
        if (h > 0) {
          x[h] = i;
          r.b = static_cast<uch>(l);
          r.e = static_cast<uch>(16 + j);
          r.v.t = q;
          u[h - 1][i >> (w - l)] = r;
        }
      }

      r.b = static_cast<uch>(k - w);
      if (p >= vend) {
        r.e = 99;
      } else if (*p < s) {
        r.e = static_cast<uch>(*p < 256 ? 16 : 15);
        r.v.n = static_cast<ush>(*p++);
      } else {
        r.e = static_cast<uch>(e[*p - s] & 0xFF);
        r.v.n = d[*p++ - s];
      }

      unsigned f = 1u << (k - w);
      for (unsigned j = i >> w; j < z; j += f)
        q[j] = r;

      unsigned j = 1u << (k - 1);
      for (; i & j; j >>= 1)
        i ^= j;
      i ^= j;

      while ((i & ((1u << w) - 1)) != x[h]) {
        h--;
        w -= l;
      }
    }
  }
  return (y != 0 && g != 1) ? 1 : 0;
}

int decode(unsigned *np, const huft *t, int bn) {
  ulg b = bb;
  unsigned k = bk;
  for (;;) {
    fillbits(b, k, static_cast<unsigned>(bn));
    const huft *h = t + (b & mask_bits[bn]);
    unsigned e = h->e;
    if (e == 99)
      return 99;
    dropbits(b, k, h->b);
    if (e <= 16) {
      *np = h->v.n;
      bb = b;
      bk = k;
      return static_cast<int>(e);
    }
    t = h->v.t;
    bn = static_cast<int>(e - 16);
  }
}

namespace {
// A long run: folded and moved in one pass.
__attribute__((noinline)) void deliverrun(const uch *s, unsigned length) {
  updcrccopy(reinterpret_cast<uch *>(outbuf), s, length);
}
} // namespace

void copyout() {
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

int inflate_stored(unsigned length) {
  unsigned &n = storedlen;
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
    n = len;
    zipstate |= ZS_BLKINIT;
  }

  // The data go from the input buffer to the window in runs, each cut where
  // the block, the request, the window or the buffered input ends.
  unsigned i = 0;
  while (i < length) {
    if (n == 0) {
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
    unsigned e = n;
    if (e > length - i)
      e = length - i;
    if (e > WSIZE - wp)
      e = WSIZE - wp;
    if (e > static_cast<unsigned>(inend - inptr))
      e = static_cast<unsigned>(inend - inptr);
    if (e < 16) { // small reads: no call for a few bytes
      for (unsigned j = 0; j < e; j++)
        slide[wp + j] = inptr[j];
    } else {
      std::memcpy(slide + wp, inptr, e);
    }
    inptr += e;
    wp += e;
    n -= e;
    i += e;
    wrapwindow();
  }
  copyout();
  assert(wp < WSIZE && i <= length);
  return static_cast<int>(i);
}

int inflate_fixed(unsigned length) {
  if (!(zipstate & ZS_BLKINIT)) {
    if (setupfixed())
      return -1;
    zipstate |= ZS_BLKINIT;
  }
  return finishcodes(length);
}

int inflate_dynamic(unsigned length) {
  if (!(zipstate & ZS_BLKINIT)) {
    if (setupdynamic())
      return -1;
    zipstate |= ZS_BLKINIT;
  }
  return finishcodes(length);
}

unsigned matchlen;
unsigned matchsrc;
unsigned storedlen;

namespace {

// The fast stretch of inflate_codes. It works while at least 8 bytes of input
// are buffered, on a 64-bit copy of the bit buffer refilled to 56 bits or more
// before each symbol: enough for a length code, its extra bits, a distance
// code and its extra bits, so that no symbol needs a test for input. It
// decodes only whole symbols that it can finish at once: literals, and
// matches that fit before the end of the request and of the window with a
// source that does not cross the window's end. Anything else (the end of the
// block, an invalid code, a match that must be copied in pieces) is left to
// the exact step-by-step path, from the bit position before that symbol, or
// for a match in pieces with the match decoded and pending in matchlen and
// matchsrc. On leaving, whole bytes fetched in excess go back to the input
// buffer, so bb and bk hold no more than the step-by-step path would. Codes
// are looked up in the block's packed tables (fastlit, fastdist); a fallback
// entry sends the symbol to the huft tables.
enum { FAST_DONE, FAST_SLOW, FAST_MATCH };

constexpr unsigned FASTIN = 8;     // input bytes a refill reads
constexpr unsigned FASTOUT = 4;    // the smallest request worth the fast stretch
constexpr unsigned MAXMATCH = 258; // the longest match

inline std::uint64_t load64(const uch *p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Copies len (8 or more) bytes in 8-byte words, ascending; the last word ends
// at dst + len and may rewrite bytes already copied (with the same values). Right when the source
// lies 8 or more bytes before the destination, or wholly after it.
__attribute__((always_inline)) inline void copywords(uch *dst, const uch *src, unsigned len) {
  std::memcpy(dst, src, 8);
  for (unsigned j = 8; j + 8 < len; j += 8)
    std::memcpy(dst + j, src + j, 8);
  std::memcpy(dst + len - 8, src + len - 8, 8);
}

inline void copy4(uch *dst, const uch *src) { std::memcpy(dst, src, 4); }

// Writes the one or two literals of a packed entry and drops their codes.
__attribute__((always_inline)) inline void putliterals(uch *&q, std::uint64_t &b, unsigned &k, std::uint32_t ent) {
  unsigned cl = ent & 0xFF;
  b >>= cl;
  k -= cl;
  q[0] = static_cast<uch>(ent >> 16);
  if (ent & FLIT2) {
    q[1] = static_cast<uch>(ent >> 24);
    q += 2;
  } else {
    q++;
  }
}

// Copies a match of len (3 to 258) bytes whose source starts dist bytes back
// in the window's current cycle, as an ascending byte copy would, writing no
// byte past dst + len: those bytes are still history.
__attribute__((always_inline)) inline void copyback(uch *dst, unsigned dist, unsigned len) {
  const uch *src = dst - dist;
  if (dist >= 8 && len >= 8) {
    copywords(dst, src, len);
  } else if (dist >= 4 && len >= 4 && len < 8) {
    copy4(dst, src);
    copy4(dst + len - 4, src + len - 4);
  } else if (dist == 1 && len >= 8) {
    std::uint64_t v = 0x0101010101010101ull * *src;
    unsigned j = 0;
    for (; j + 8 <= len; j += 8)
      std::memcpy(dst + j, &v, 8);
    std::memcpy(dst + len - 8, &v, 8);
  } else {
    for (unsigned j = 0; j < len; j++)
      dst[j] = src[j];
  }
}

// Inlined whole into each build of the fast stretch below, which compiles it for its own instruction set.
__attribute__((always_inline)) inline int fastcodes(unsigned &count, unsigned length) {
  const uch *p = inptr;
  const uch *const start = p;
  const uch *const plimit = inend - FASTIN; // a refill may read from p while p <= plimit
  std::uint64_t b = bb;
  unsigned k = bk;
  uch *const window = slide;
  uch *q = window + wp;
  // The output goes up to the end of the request or of the window, whichever comes first.
  uch *q0 = q;
  uch *qend = window + (length - count < WSIZE - wp ? wp + (length - count) : WSIZE);
  const huft *const lt = tl;
  // A block without distance codes looks its distances up in a table whose
  // only entry is invalid, which hands the symbol to the exact path.
  static const huft nodist[1] = {{99, 0, {0}}};
  const huft *const dt = td ? td : nodist;
  const std::uint64_t ml = mask_bits[bl];
  const std::uint64_t md = td ? mask_bits[bd] : 0;
  int r = FAST_DONE;
  for (;;) {
    // While the output stays 258 bytes or more before its end, symbols whose
    // codes the packed tables hold and matches within the window's current
    // cycle go without tests for the end; anything else goes on below.
    uch *const qsafe = static_cast<unsigned>(qend - window) > MAXMATCH ? qend - MAXMATCH : window;
    while (q < qsafe && p <= plimit) {
      b |= load64(p) << k;
      p += (63 - k) >> 3;
      k |= 56;
      std::uint32_t ent = fastlit[b & FLMASK];
      if (ent & FLIT) {
        // Up to two entries of one or two literals; the codes take at most
        // 2 * FLBITS bits.
        putliterals(q, b, k, ent);
        ent = fastlit[b & FLMASK];
        if (ent & FLIT)
          putliterals(q, b, k, ent);
        continue;
      }
      if (ent & FSLOW)
        break;
      unsigned cl = ent & 0xFF;
      unsigned ex = (ent >> 8) & 0xFF;
      unsigned len = (ent >> 16) + static_cast<unsigned>((b >> cl) & ((1u << ex) - 1));
      std::uint64_t c = b >> (cl + ex);
      unsigned ck = k - (cl + ex);
      ent = fastdist[c & FDMASK];
      if (ent & FSLOW)
        break;
      cl = ent & 0xFF;
      ex = (ent >> 8) & 0xFF;
      unsigned dist = (ent >> 16) + static_cast<unsigned>((c >> cl) & ((1u << ex) - 1));
      unsigned w = static_cast<unsigned>(q - window);
      if (dist > w) { // from the window's previous cycle
        unsigned src = w + WSIZE - dist;
        if (src + len > WSIZE)
          break;
        b = c >> (cl + ex);
        k = ck - (cl + ex);
        if (src >= w + len && len >= 8)
          copywords(q, window + src, len);
        else // may overlap from above: a forward move copies as ascending bytes would
          std::memmove(q, window + src, len);
        q += len;
        continue;
      }
      b = c >> (cl + ex);
      k = ck - (cl + ex);
      if (dist >= 32 && len <= 32) {
        uch keep[32];
        std::memcpy(keep, q + len, 32);
        std::memcpy(q, q - dist, 32);
        std::memcpy(q + len, keep, 32);
      } else {
        copyback(q, dist, len);
      }
      q += len;
    }

    if (p > plimit) {
      r = FAST_SLOW;
      break;
    }
    b |= load64(p) << k; // to 56 bits or more: the longest symbol takes 48
    p += (63 - k) >> 3;
    k |= 56;

    std::uint64_t c = b; // the bits as the symbol is decoded; kept only when it is done
    unsigned ck = k;
    unsigned len;
    std::uint32_t ent = fastlit[c & FLMASK];
    if ((ent & FLIT) && (!(ent & FLIT2) || qend - q >= 2)) {
      // One or two literals; a second lookup needs no refill, the codes
      // taking at most 2 * FLBITS bits.
      for (int n = 0; n < 2; n++) {
        unsigned cl = ent & 0xFF;
        b >>= cl;
        k -= cl;
        q[0] = static_cast<uch>(ent >> 16);
        if (ent & FLIT2) {
          q[1] = static_cast<uch>(ent >> 24);
          q += 2;
        } else {
          q++;
        }
        if (q == qend)
          break;
        ent = fastlit[b & FLMASK];
        if (!(ent & FLIT) || ((ent & FLIT2) && qend - q < 2))
          break;
      }
      if (q == qend) {
        if (q != window + WSIZE)
          break; // the request is met
        count += static_cast<unsigned>(q - q0);
        wp = WSIZE;
        copyout();
        wp = 0;
        outpos = 0;
        q = q0 = window;
        qend = window + (length - count < WSIZE ? length - count : WSIZE);
        if (q == qend)
          break;
      }
      continue;
    }
    if (!(ent & (FLIT | FSLOW))) {
      unsigned cl = ent & 0xFF;
      unsigned ex = (ent >> 8) & 0xFF;
      len = (ent >> 16) + static_cast<unsigned>((c >> cl) & ((1u << ex) - 1));
      c >>= cl + ex;
      ck -= cl + ex;
    } else {
      const huft *h = lt + (c & ml);
      unsigned e = h->e;
      while (e > 16 && e != 99) {
        c >>= h->b;
        ck -= h->b;
        h = h->v.t + (c & ((1u << (e - 16)) - 1));
        e = h->e;
      }
      if (e == 99 || e == 15) { // an invalid code, or the end of the block
        r = FAST_SLOW;
        break;
      }
      if (e == 16) {
        b = c >> h->b;
        k = ck - h->b;
        *q++ = static_cast<uch>(h->v.n);
        if (q == qend) {
          if (q != window + WSIZE)
            break; // the request is met
          count += static_cast<unsigned>(q - q0);
          wp = WSIZE;
          copyout();
          wp = 0;
          outpos = 0;
          q = q0 = window;
          qend = window + (length - count < WSIZE ? length - count : WSIZE);
          if (q == qend)
            break;
        }
        continue;
      }
      c >>= h->b;
      ck -= h->b;
      len = h->v.n + static_cast<unsigned>(c & ((1u << e) - 1));
      c >>= e;
      ck -= e;
    }

    unsigned dist;
    ent = fastdist[c & FDMASK];
    if (!(ent & FSLOW)) {
      unsigned cl = ent & 0xFF;
      unsigned ex = (ent >> 8) & 0xFF;
      dist = (ent >> 16) + static_cast<unsigned>((c >> cl) & ((1u << ex) - 1));
      b = c >> (cl + ex);
      k = ck - (cl + ex);
    } else {
      const huft *h = dt + (c & md);
      unsigned e = h->e;
      while (e > 16 && e != 99) {
        c >>= h->b;
        ck -= h->b;
        h = h->v.t + (c & ((1u << (e - 16)) - 1));
        e = h->e;
      }
      if (e == 99) {
        r = FAST_SLOW;
        break;
      }
      c >>= h->b;
      ck -= h->b;
      dist = h->v.n + static_cast<unsigned>(c & ((1u << e) - 1));
      b = c >> e;
      k = ck - e;
    }

    unsigned w = static_cast<unsigned>(q - window);
    if (len < static_cast<unsigned>(qend - q)) { // ends before the request and the window do
      if (dist <= w && dist >= 32 && len <= 32 && w <= WSIZE - 64) {
        // The common match, without a branch on its length: 32 bytes are
        // copied, and the 32 bytes after the match, which are still history,
        // are put back as they were.
        uch keep[32];
        std::memcpy(keep, q + len, 32);
        std::memcpy(q, q - dist, 32);
        std::memcpy(q + len, keep, 32);
        q += len;
        continue;
      }
      if (dist <= w) {
        copyback(q, dist, len);
        q += len;
        continue;
      }
      unsigned src = w + WSIZE - dist; // in the window's previous cycle
      if (src + len <= WSIZE) {
        if (src >= w + len && len >= 8)
          copywords(q, window + src, len);
        else // may overlap from above: a forward move copies as ascending bytes would
          std::memmove(q, window + src, len);
        q += len;
        continue;
      }
    }
    matchlen = len;
    matchsrc = w - dist;
    r = FAST_MATCH;
    break;
  }

  unsigned back = k >> 3;
  if (back > static_cast<unsigned>(p - start))
    back = static_cast<unsigned>(p - start);
  p -= back;
  k -= back * 8;
  inptr = p;
  bb = static_cast<ulg>(b & ((std::uint64_t{1} << k) - 1));
  bk = k;
  wp = static_cast<unsigned>(q - window);
  count += static_cast<unsigned>(q - q0);
  return r;
}

// The builds stay functions of their own: code for one instruction set never
// mixes into code that runs on any processor.
__attribute__((noinline)) int fastcodes_portable(unsigned &count, unsigned length) { return fastcodes(count, length); }

#if defined(__x86_64__)
// BMI2 shifts by a count in any register and cuts bit fields in one
// instruction: the refills and the code lookups take fewer of them.
__attribute__((noinline, target("bmi,bmi2"))) int fastcodes_bmi2(unsigned &count, unsigned length) {
  return fastcodes(count, length);
}
#endif

// The build of the fast stretch that this processor runs.
int fastrun(unsigned &count, unsigned length) {
#if defined(__x86_64__)
  if (cpufeatures() & CPU_BMI2)
    return fastcodes_bmi2(count, length);
#endif
  return fastcodes_portable(count, length);
}
} // namespace

int inflate_codes(unsigned length) {
  assert(tl);
  unsigned &n = matchlen;
  unsigned &d = matchsrc;
  unsigned i = 0;
  while (i < length) {
    int fast = FAST_SLOW;
    // The fast stretch pays for its set-up over several symbols; a request
    // for a few bytes decodes them step by step.
    if (!(zipstate & ZS_INMATCH) && length - i >= FASTOUT && static_cast<std::size_t>(inend - inptr) >= FASTIN) {
      fast = fastrun(i, length);
      if (fast == FAST_DONE)
        break;
    }
    if (!(zipstate & ZS_INMATCH) && fast == FAST_SLOW) {
      unsigned e = static_cast<unsigned>(decode(&n, tl, bl));
      if (e == 99 || pastend(bk)) {
        lzerror = LZ_E_DATA;
        return -1;
      }
      if (e == 16) {
        slide[wp++] = static_cast<uch>(n);
        wrapwindow();
        i++;
        continue;
      }
      if (e == 15) {
        zipstate &= ZS_ENDBLOCK;
        break;
      }
      n += getbits(e);
      if (!td) { // a block without distance codes cannot hold a length
        lzerror = LZ_E_DATA;
        return -1;
      }
      e = static_cast<unsigned>(decode(&d, td, bd));
      if (e == 99) {
        lzerror = LZ_E_DATA;
        return -1;
      }
      d = wp - (d + getbits(e));
      if (pastend(bk)) {
        lzerror = LZ_E_DATA;
        return -1;
      }
    }

    // Copy the match in pieces that end at the window's end (for source and
    // destination alike) or where the request is met.
    zipstate &= static_cast<uch>(~ZS_INMATCH);
    do {
      d &= WSIZE - 1;
      unsigned e = WSIZE - (d > wp ? d : wp);
      if (e > n)
        e = n;
      if (i + e > length) {
        zipstate |= ZS_INMATCH;
        e = length - i;
      }
      i += e;
      n -= e;
      if (e > wp - d || e < 16) {
        // The piece reads bytes it writes itself (a repeated run), or is short.
        for (; e; e--)
          slide[wp++] = slide[d++];
      } else {
        // Source after destination may overlap; a forward move copies as
        // an ascending byte copy would.
        std::memmove(slide + wp, slide + d, e);
        wp += e;
        d += e;
      }
      wrapwindow();
    } while (n && !(zipstate & ZS_INMATCH));
  }
  copyout();
  assert(wp < WSIZE && i <= length && (matchlen != 0 || !(zipstate & ZS_INMATCH)));
  return static_cast<int>(i);
}
