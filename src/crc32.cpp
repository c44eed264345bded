// crc32.cpp - CRC-32 of RFC 1952: byte-wise table, slicing by 8, and carry-less multiply folding on x86-64
// (on 128-bit registers, and on 256-bit ones where the processor has VPCLMULQDQ).
#include "crc32.h"

#include "cpu.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr ulg POLY = 0xEDB88320u; // x^32 + x^26 + ... + 1, bit-reversed

constexpr std::array<ulg, 256> makecrctable() {
  std::array<ulg, 256> t{};
  for (ulg n = 0; n < 256; n++) {
    ulg c = n;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? (c >> 1) ^ POLY : c >> 1;
    t[n] = c;
  }
  return t;
}

} // namespace

constexpr std::array<ulg, 256> crc_32_tab = makecrctable();
static_assert(crc_32_tab[0] == 0x00000000u && crc_32_tab[1] == 0x77073096u && crc_32_tab[255] == 0x2D02EF8Du,
              "CRC-32 table does not match RFC 1952");

namespace {

// slice[k][b]: the register change of byte b followed by k zero bytes, so
// that eight bytes fold in with eight independent lookups.
constexpr std::array<std::array<ulg, 256>, 8> makeslices() {
  std::array<std::array<ulg, 256>, 8> t{};
  t[0] = makecrctable();
  for (int k = 1; k < 8; k++)
    for (int b = 0; b < 256; b++)
      t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}
constexpr std::array<std::array<ulg, 256>, 8> slice = makeslices();

inline ulg load32(const uch *s) {
  ulg v;
  std::memcpy(&v, s, 4);
  return v;
}

ulg crcbytes(ulg c, const uch *s, std::size_t n) {
  while (n--)
    c = crc_32_tab[(c ^ *s++) & 0xFF] ^ (c >> 8);
  return c;
}

// Eight bytes a step on little-endian hosts, whose 32-bit loads put the first byte lowest.
ulg crcslice(ulg c, const uch *s, std::size_t n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; n >= 8; n -= 8, s += 8) {
    ulg lo = c ^ load32(s);
    ulg hi = load32(s + 4);
    c = slice[7][lo & 0xFF] ^ slice[6][(lo >> 8) & 0xFF] ^ slice[5][(lo >> 16) & 0xFF] ^ slice[4][lo >> 24] ^
        slice[3][hi & 0xFF] ^ slice[2][(hi >> 8) & 0xFF] ^ slice[1][(hi >> 16) & 0xFF] ^ slice[0][hi >> 24];
  }
#endif
  return crcbytes(c, s, n);
}

#if defined(__x86_64__)
// Folding. Read as a polynomial over GF(2), the message's first bit is its
// highest term, and the register after a run is rev32(M(x) * x^32 mod P(x))
// when it starts from 0; a register c that is not 0 is the same as c XORed
// into the first four bytes. A 16-byte block loaded little-endian holds
// rev128(X) for its 128 terms X; with X = H * x^64 + L, the block followed by
// D bits more of message is congruent to H * (x^(D+64) mod P) + L * (x^D mod P)
// at the position D bits later, a polynomial of fewer than 97 terms that fits
// a block again. A carry-less multiply of two bit-reversed 64-bit values gives
// rev128(A * B * x), so the constants are rev64(x^(D+63) mod P) for the high
// half and rev64(x^(D-1) mod P) for the low half. The last block, folded no
// further, is a 16-byte message of its own whose CRC from 0 the table gives.
constexpr unsigned long long xpowmod(unsigned n) { // rev64(x^n mod P)
  unsigned long long r = 1;                        // the polynomial in normal bit order
  for (unsigned i = 0; i < n; i++) {
    r <<= 1;
    if (r >> 32)
      r ^= 0x104C11DB7ull;
  }
  unsigned long long v = 0;
  for (int j = 0; j < 32; j++)
    if (r >> j & 1)
      v |= 1ull << (63 - j);
  return v;
}
constexpr unsigned long long k512hi = xpowmod(512 + 63), k512lo = xpowmod(512 - 1);
constexpr unsigned long long k128hi = xpowmod(128 + 63), k128lo = xpowmod(128 - 1);
static_assert(xpowmod(31) == 1ull << 32 && xpowmod(32) == 0xEDB88320ull << 32,
              "x^32 mod P is the polynomial's low part");

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i y) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), y);
}

// With copy, each block is also stored at d as it is loaded: the run is
// folded and moved in one pass.
template <bool copy> __attribute__((target("pclmul,sse2"))) ulg crcfold(ulg c, const uch *s, std::size_t n, uch *d) {
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(k512lo), static_cast<long long>(k512hi));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(k128lo), static_cast<long long>(k128hi));
  auto load = [&](std::size_t off) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + off));
    if (copy)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + off), v);
    return v;
  };
  __m128i x0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(16), x2 = load(32), x3 = load(48);
  std::size_t i = 64;
  for (; n - i >= 64; i += 64) {
    x0 = fold(x0, k4, load(i));
    x1 = fold(x1, k4, load(i + 16));
    x2 = fold(x2, k4, load(i + 32));
    x3 = fold(x3, k4, load(i + 48));
  }
  __m128i x = fold(fold(fold(x0, k1, x1), k1, x2), k1, x3);
  for (; n - i >= 16; i += 16)
    x = fold(x, k1, load(i));
  if (copy)
    std::memcpy(d + i, s + i, n - i);
  uch last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(last), x);
  return crcslice(crcslice(0, last, 16), s + i, n - i);
}

// The same with two blocks in each 256-bit register: four registers take 128 bytes a step, folded 1024
// bits on; at the end each folds 256 bits on into the next, and the register's two halves 128 bits.
constexpr unsigned long long k1024hi = xpowmod(1024 + 63), k1024lo = xpowmod(1024 - 1);
constexpr unsigned long long k256hi = xpowmod(256 + 63), k256lo = xpowmod(256 - 1);

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i fold256(__m256i x, __m256i k, __m256i y) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
                          y);
}

template <bool copy>
__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i load256(const uch *s, uch *d, std::size_t off) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + off));
  if (copy)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + off), v);
  return v;
}

template <bool copy>
__attribute__((target("avx2,vpclmulqdq,pclmul"))) ulg crcfold256(ulg c, const uch *s, std::size_t n, uch *d) {
  const __m256i k4 = _mm256_set_epi64x(static_cast<long long>(k1024lo), static_cast<long long>(k1024hi),
                                       static_cast<long long>(k1024lo), static_cast<long long>(k1024hi));
  const __m256i k1 = _mm256_set_epi64x(static_cast<long long>(k256lo), static_cast<long long>(k256hi),
                                       static_cast<long long>(k256lo), static_cast<long long>(k256hi));
  const __m128i k16 = _mm_set_epi64x(static_cast<long long>(k128lo), static_cast<long long>(k128hi));
  __m256i y0 = _mm256_xor_si256(load256<copy>(s, d, 0), _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m256i y1 = load256<copy>(s, d, 32), y2 = load256<copy>(s, d, 64), y3 = load256<copy>(s, d, 96);
  std::size_t i = 128;
  for (; n - i >= 128; i += 128) {
    y0 = fold256(y0, k4, load256<copy>(s, d, i));
    y1 = fold256(y1, k4, load256<copy>(s, d, i + 32));
    y2 = fold256(y2, k4, load256<copy>(s, d, i + 64));
    y3 = fold256(y3, k4, load256<copy>(s, d, i + 96));
  }
  __m256i y = fold256(fold256(fold256(y0, k1, y1), k1, y2), k1, y3);
  __m128i x = fold(_mm256_castsi256_si128(y), k16, _mm256_extracti128_si256(y, 1));
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    if (copy)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), v);
    x = fold(x, k16, v);
  }
  if (copy)
    std::memcpy(d + i, s + i, n - i);
  uch last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(last), x);
  return crcslice(crcslice(0, last, 16), s + i, n - i);
}

// Runs this long or longer go to a folding build, which the processor's features choose.
constexpr std::size_t FOLDMIN = 128;
constexpr std::size_t WIDEMIN = 256;

template <bool copy> inline bool foldrun(const uch *s, unsigned n, uch *d) {
  if (n < FOLDMIN)
    return false;
  unsigned f = cpufeatures();
  if (n >= WIDEMIN && (f & CPU_VCLMUL))
    curr_crc = crcfold256<copy>(curr_crc, s, n, d);
  else if (f & CPU_CLMUL)
    curr_crc = crcfold<copy>(curr_crc, s, n, d);
  else
    return false;
  return true;
}

#endif

} // namespace

ulg curr_crc;

void crcbegin() { curr_crc = 0xFFFFFFFFu; }

void updcrc(const uch *s, unsigned n) {
  if (n == 0)
    return;
#if defined(__x86_64__)
  if (foldrun<false>(s, n, nullptr))
    return;
#endif
  curr_crc = crcslice(curr_crc, s, n);
}

void updcrccopy(uch *d, const uch *s, unsigned n) {
#if defined(__x86_64__)
  if (foldrun<true>(s, n, d))
    return;
#endif
  updcrc(s, n);
  std::memcpy(d, s, n);
}

void addcrc(uch c) { curr_crc = crc_32_tab[(curr_crc ^ c) & 0xFF] ^ (curr_crc >> 8); }

ulg getcrc() { return curr_crc ^ 0xFFFFFFFFu; }
