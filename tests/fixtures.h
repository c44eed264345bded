// fixtures.h - hand-made DEFLATE streams, zip members with chosen fields, CRC forcing and open files, for all the
// tests.
#ifndef VEKUNZ_FIXTURES_H
#define VEKUNZ_FIXTURES_H

#include <cstdio>
#include <dirent.h>
#include <vector>

#include "rfc1951.h"
#include "testutil.h"

// One stored block: the 3 header bits after whatever w holds, then at the next byte LEN, NLEN and the data.
inline void put_stored(bitwriter &w, bool final, uint16_t len, uint16_t nlen, const bytes &data) {
  w.put(final ? 1 : 0, 1); // BFINAL
  w.put(0, 2);             // BTYPE 00, stored
  w.byte(static_cast<unsigned char>(len));
  w.byte(static_cast<unsigned char>(len >> 8));
  w.byte(static_cast<unsigned char>(nlen));
  w.byte(static_cast<unsigned char>(nlen >> 8));
  for (unsigned char c : data)
    w.byte(c);
}

// Raw DEFLATE data of d as stored blocks of at most maxlen bytes, the last one final; empty d gives one
// empty final block.
inline bytes stored_raw(const bytes &d, size_t maxlen = 65535) {
  bitwriter w;
  size_t at = 0;
  do {
    size_t n = d.size() - at < maxlen ? d.size() - at : maxlen;
    bytes piece(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
    at += n;
    put_stored(w, at == d.size(), static_cast<uint16_t>(n), static_cast<uint16_t>(~n), piece);
  } while (at < d.size());
  return w.finish();
}

inline bytes gzip_stored(const bytes &d, size_t maxlen = 65535) {
  return gzip_wrap(stored_raw(d, maxlen), crc_of(d), static_cast<uint32_t>(d.size()));
}

// A literal/length symbol in the fixed code.
inline void put_fixed_symbol(bitwriter &w, unsigned sym) {
  static const std::vector<unsigned> len = fixed_litlen_lengths();
  static const std::vector<uint32_t> code = canonical_codes(len);
  w.put_code(code[sym], len[sym]);
}

// A final fixed block whose first code is a match of 258 bytes at distance 32768, reaching back before the
// stream's first byte, then the literal 'Z'. Against a cleared window it decodes to 258 zeros and 'Z'.
inline bytes fixed_match_before_start() {
  bitwriter w;
  w.put(1, 1);              // BFINAL
  w.put(1, 2);              // BTYPE 01, fixed
  put_fixed_symbol(w, 285); // length 258, no extra bits
  w.put_code(29, 5);        // distance code 29: 24577 + 13 extra bits
  w.put(8191, 13);          // distance 32768
  put_fixed_symbol(w, 'Z');
  put_fixed_symbol(w, 256); // end of block
  return w.finish();
}

// A dynamic block over the literals 'a'..'i' whose end-of-block code is 1 bit long while the longest code has
// 9 bits: a decoder that looks up 9 bits at a time holds at least one whole byte past the block's end, which
// the next block's header and, for a stored block, its LEN and NLEN then come from.
inline void put_short_eob_dynamic(bitwriter &w, bool final, const bytes &text) {
  std::vector<unsigned> lens(257 + 1, 0);
  lens[256] = 1;
  for (unsigned i = 0; i < 8; i++)
    lens['a' + i] = 2 + i; // 'a' 2 bits ... 'h' 9 bits
  lens['i'] = 9;
  lens[257] = 1; // the one distance code, never used
  std::vector<uint32_t> lit = canonical_codes(std::vector<unsigned>(lens.begin(), lens.begin() + 257));

  w.put(final ? 1 : 0, 1); // BFINAL
  w.put(2, 2);             // BTYPE 10, dynamic
  w.put(0, 5);             // HLIT: 257 literal/length codes
  w.put(0, 5);             // HDIST: 1 distance code
  w.put(15, 4);            // HCLEN: 19 code length code lengths
  for (unsigned s : cl_order)
    w.put(s <= 15 ? 4 : 0, 3); // code length symbols 0..15 all 4 bits long: symbol s has code s
  for (unsigned l : lens)
    w.put_code(l, 4); // every length literally, no repeat codes
  for (unsigned char c : text)
    w.put_code(lit[c], lens[c]);
  w.put_code(lit[256], 1);
}

// A zip local file header with the given fields, a name of namelen and an extra field of extralen bytes,
// then raw; the caller appends descriptor and next record.
inline bytes zip_local(const bytes &raw, uint32_t crc, uint32_t size, uint16_t flags, uint16_t method = 8,
                       size_t namelen = 5, size_t extralen = 0) {
  zip_fields z;
  z.name.assign(namelen, 'n');
  z.extra.assign(extralen, 0xEE);
  z.flags = flags;
  z.method = method;
  z.tail = zip_tail::none;
  return zip_file(z, raw, crc, size);
}

// A copy of b with the byte at pos (counted from the end when negative) XOR-ed with x.
inline bytes flipped(bytes b, long pos, unsigned char x) {
  b[static_cast<size_t>(pos < 0 ? static_cast<long>(b.size()) + pos : pos)] ^= x;
  return b;
}

// A one-member zip archive's member of stored blocks, with or without data descriptor; the caller appends the
// next record.
inline bytes zip_member(descriptor desc, const bytes &d) {
  zip_fields z;
  z.desc = desc;
  z.tail = zip_tail::none;
  return zip_file(z, stored_raw(d, 128), crc_of(d), static_cast<uint32_t>(d.size()));
}

// Four bytes that, appended to d, make the CRC-32 of the whole target. The CRC of d followed by x is affine
// in the 32 bits of x, so x comes from solving a 32 by 32 linear system over GF(2).
inline bytes crc_forcing_suffix(const bytes &d, uint32_t target) {
  auto crc_with = [&](uint32_t x) {
    bytes e = d;
    put_le(e, x, 4);
    return crc_of(e);
  };
  uint32_t base = crc_with(0);
  uint32_t vec[32] = {}, comb[32] = {};
  bool have[32] = {};
  for (unsigned i = 0; i < 32; i++) {
    uint32_t v = crc_with(1u << i) ^ base, m = 1u << i;
    for (int b = 31; b >= 0 && v; b--) {
      if (!(v >> b & 1))
        continue;
      if (!have[b]) {
        have[b] = true;
        vec[b] = v;
        comb[b] = m;
        break;
      }
      v ^= vec[b];
      m ^= comb[b];
    }
  }
  uint32_t t = target ^ base, x = 0;
  for (int b = 31; b >= 0; b--)
    if (t >> b & 1) {
      if (!have[b])
        std::abort();
      t ^= vec[b];
      x ^= comb[b];
    }
  bytes s;
  put_le(s, x, 4);
  return s;
}

// A temporary file holding the given bytes, opened for binary reading the way the library interface opens it.
class openfile {
public:
  explicit openfile(const bytes &content) : t_(content), f_(std::fopen(t_.path(), "rb")) {
    if (!f_)
      std::abort();
  }
  ~openfile() { std::fclose(f_); }
  openfile(const openfile &) = delete;
  openfile &operator=(const openfile &) = delete;
  std::FILE *f() const { return f_; }
  long pos() const { return std::ftell(f_); }

private:
  tempfile t_;
  std::FILE *f_;
};

// The number of file descriptors the process has open.
inline int open_fds() {
  DIR *d = opendir("/proc/self/fd");
  if (!d)
    std::abort();
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      n++;
  closedir(d);
  return n - 1; // the directory's own descriptor
}

#endif
