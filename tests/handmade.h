// handmade.h - DEFLATE streams written symbol by symbol for the cases a compressor rarely makes, with what they decode
// to.
#ifndef VEKUNZ_HANDMADE_H
#define VEKUNZ_HANDMADE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rfc1951.h"
#include "testutil.h"

// A Huffman code given by its lengths, with their canonical codes.
struct huffcode {
  std::vector<unsigned> len;
  std::vector<uint32_t> code;
};

inline huffcode make_code(const std::vector<unsigned> &len) { return {len, canonical_codes(len)}; }

// The fixed codes, distances 30 and 31 included.
inline huffcode fixed_litlen() { return make_code(fixed_litlen_lengths()); }
inline huffcode fixed_dist() { return make_code(std::vector<unsigned>(32, 5)); }

// Writes one block's symbols and keeps the bytes they stand for: a literal
// appends itself, a match copies from what was produced before (zeros where
// it reaches back past the first byte, as a fresh window holds).
class blockwriter {
public:
  bitwriter bw;
  bytes out;
  size_t bits = 0; // bits written so far
  // After each literal or match: the bits written and the bytes produced up to its end.
  std::vector<std::pair<size_t, size_t>> marks;
  size_t end_bits = 0; // where the last end-of-block code ends
  size_t final_at = 0; // where the final block's header starts

  void mark() { marks.push_back({bits, out.size()}); }

  void field(uint32_t v, unsigned n) {
    bw.put(v, n);
    bits += n;
  }
  void sym(const huffcode &h, unsigned s) {
    if (s >= h.len.size() || h.len[s] == 0)
      std::abort(); // a test that writes a symbol its code lacks is broken
    bw.put_code(h.code[s], h.len[s]);
    bits += h.len[s];
  }
  // BFINAL, then BTYPE.
  void header(bool final, unsigned btype) {
    if (final)
      final_at = bits;
    field(final, 1);
    field(btype, 2);
  }
  void use(const huffcode &lit, const huffcode &dist) {
    lit_ = lit;
    dist_ = dist;
  }
  void literal(unsigned char c) {
    sym(lit_, c);
    out.push_back(c);
    mark();
  }
  void literals(const bytes &d) {
    for (unsigned char c : d)
      literal(c);
  }
  // The length symbol and its extra bits, then the distance symbol and its extra bits.
  void match(unsigned len, unsigned dist) {
    unsigned ls = 28;
    while (len_base[ls] > len)
      ls--;
    sym(lit_, 257 + ls);
    field(len - len_base[ls], len_extra[ls]);
    unsigned ds = 29;
    while (dist_base[ds] > dist)
      ds--;
    sym(dist_, ds);
    field(dist - dist_base[ds], dist_extra[ds]);
    for (unsigned i = 0; i < len; i++)
      out.push_back(dist <= out.size() ? out[out.size() - dist] : 0);
    mark();
  }
  void end() {
    sym(lit_, 256);
    end_bits = bits;
  }
  // A stored block of the given bytes (used to lay down history cheaply).
  void stored(bool final, const bytes &d) {
    header(final, 0);
    bw.align();
    bits = (bits + 7) & ~size_t(7);
    for (uint32_t v : {static_cast<uint32_t>(d.size()), static_cast<uint32_t>(d.size()) ^ 0xFFFF})
      field(v, 16);
    for (unsigned char c : d) {
      field(c, 8);
      out.push_back(c);
      mark();
    }
    end_bits = bits;
  }
  bytes finish() { return bw.finish(); }

private:
  huffcode lit_, dist_;
};

// The code lengths as plain symbols 0..15, one per length.
inline std::vector<clsym> plain_lengths(const std::vector<unsigned> &lit, const std::vector<unsigned> &dist) {
  std::vector<clsym> v;
  for (unsigned l : lit)
    v.push_back({l, 0});
  for (unsigned l : dist)
    v.push_back({l, 0});
  return v;
}

// Code length code lengths (by symbol) that code every length 0..15 in 4 bits.
inline std::array<unsigned, 19> cl_plain() {
  std::array<unsigned, 19> c{};
  for (unsigned s = 0; s < 16; s++)
    c[s] = 4;
  return c;
}
// Lengths 0..13 and 18 in 4 bits, 16 and 17 in 5: a complete code with all three repeats.
inline std::array<unsigned, 19> cl_runs() {
  std::array<unsigned, 19> c{};
  for (unsigned s = 0; s < 14; s++)
    c[s] = 4;
  c[18] = 4;
  c[16] = c[17] = 5;
  return c;
}
// HCLEN that covers every nonzero length of cl in the stored order.
inline unsigned hclen_for(const std::array<unsigned, 19> &cl) {
  unsigned n = 4;
  for (unsigned j = 0; j < 19; j++)
    if (cl[cl_order[j]])
      n = j + 1 > n ? j + 1 : n;
  return n - 4;
}

// A dynamic block header field by field: HLIT, HDIST, HCLEN, the 3-bit code
// length code lengths in their stored order, then the code length symbols,
// each followed by its repeat bits.
inline void put_dynamic_header(blockwriter &w, unsigned hlit, unsigned hdist, unsigned hclen,
                               const std::array<unsigned, 19> &cl, const std::vector<clsym> &syms) {
  w.field(hlit, 5);
  w.field(hdist, 5);
  w.field(hclen, 4);
  for (unsigned j = 0; j < hclen + 4; j++)
    w.field(cl[cl_order[j]], 3);
  huffcode c = make_code(std::vector<unsigned>(cl.begin(), cl.end()));
  for (const clsym &s : syms) {
    w.sym(c, s.sym);
    w.field(s.extra, cl_extra[s.sym]);
  }
}

// A whole dynamic block header for the given literal/length and distance
// lengths, written plainly; the block's symbols then use those codes.
inline void put_dynamic(blockwriter &w, bool final, const std::vector<unsigned> &lit,
                        const std::vector<unsigned> &dist) {
  w.header(final, 2);
  auto cl = cl_plain();
  put_dynamic_header(w, static_cast<unsigned>(lit.size() - 257), static_cast<unsigned>(dist.size() - 1), hclen_for(cl),
                     cl, plain_lengths(lit, dist));
  w.use(make_code(lit), make_code(dist));
}

inline void put_fixed(blockwriter &w, bool final) {
  w.header(final, 1);
  w.use(fixed_litlen(), fixed_dist());
}

// A gzip file of raw DEFLATE data that decodes to out.
inline bytes gzip_for(const bytes &raw, const bytes &out) {
  return gzip_wrap(raw, crc_of(out), static_cast<uint32_t>(out.size()));
}

#endif
