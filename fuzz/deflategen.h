// deflategen.h - turns any bytes into a valid DEFLATE stream of the kinds a compressor rarely writes, with what it
// decodes to: random complete codes up to 15 bits, one-code and empty distance codes, padded code counts, repeat codes
// at their limits, stored blocks of 0 to 65535 bytes at any bit offset, matches of every length and distance across
// blocks and window wraps, runs of tiny blocks.
//
// The bytes are read as 4 bytes of container and read-size choices, then 8 bytes per block:
//   kind     low 3 bits: 0, 1 stored; 2 fixed; 3..6 dynamic; 7 a run of tiny blocks. The high 5 bits: the variant.
//   count    2 bytes, little-endian: the block's symbols, a stored block's length, or the tiny blocks in a run
//   seed     4 bytes: the block's random choices (code shapes, symbols, stored bytes)
//   style    literals against matches, and which lengths and distances the matches take
// Missing bytes read as 0. The last block is final; one more final block follows when the output reaches its cap.
#ifndef VEKUNZ_DEFLATEGEN_H
#define VEKUNZ_DEFLATEGEN_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzhelpers.h"
#include "rfc1951.h"

namespace deflategen {

typedef std::vector<unsigned char> bytes;

constexpr size_t most_output = 48u << 10; // no block begins once the stream has produced this much
constexpr unsigned most_symbols = 4096;   // a Huffman block's symbols at most
constexpr unsigned most_tiny = 16;        // tiny blocks in one run at most

// The last length of each length symbol: symbol 284 stops at 257, which symbol 285 alone codes as 258.
inline unsigned lmax(unsigned ls) { return ls == 27 ? 257 : len_base[ls] + (1u << len_extra[ls]) - 1; }
inline unsigned dmax(unsigned ds) { return dist_base[ds] + (1u << dist_extra[ds]) - 1; }

struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return n ? static_cast<unsigned>(next() % n) : 0; }
  unsigned range(unsigned lo, unsigned hi) { return lo + below(hi - lo + 1); } // lo..hi
  bool chance(unsigned percent) { return below(100) < percent; }
};

// DEFLATE bits into out, each field from its least significant bit, Huffman codes from their most significant.
class bitsink {
public:
  explicit bitsink(bytes &out) : out_(out) {}
  void reset() {
    out_.clear();
    acc_ = 0;
    k_ = 0;
  }
  void put(uint32_t v, unsigned n) {
    acc_ |= static_cast<uint64_t>(v) << k_;
    k_ += n;
    while (k_ >= 8) {
      out_.push_back(static_cast<unsigned char>(acc_));
      acc_ >>= 8;
      k_ -= 8;
    }
  }
  void align() {
    if (k_)
      put(0, 8 - k_);
  }

private:
  bytes &out_;
  uint64_t acc_ = 0;
  unsigned k_ = 0;
};

// A prefix code by its lengths (0: no code) and their canonical codes, bit-reversed as they go into the stream.
struct code {
  std::vector<unsigned> len;
  std::vector<uint32_t> bits;
  std::vector<unsigned> used; // the symbols that have a code, in order
  std::vector<unsigned> lits; // of a literal/length code: the literals that have a code,
  std::vector<unsigned> lens; // and the length symbols
};

inline code canonical(const std::vector<unsigned> &len) {
  code c{len, canonical_codes(len), {}, {}, {}};
  for (unsigned s = 0; s < len.size(); s++)
    if (len[s]) {
      uint32_t r = 0;
      for (unsigned i = 0; i < len[s]; i++)
        r |= ((c.bits[s] >> i) & 1) << (len[s] - 1 - i);
      c.bits[s] = r;
      c.used.push_back(s);
      if (s < 256)
        c.lits.push_back(s);
      else if (s > 256 && s < 286) // 286 and 287 have fixed codes that no stream may use
        c.lens.push_back(s);
    }
  return c;
}

// The depths of the leaves of a random full binary tree of n leaves (2 <= n <= 2^maxlen) none deeper than maxlen:
// the lengths of a complete prefix code. deep: each split takes the newest leaf that may split, which makes a chain
// of ever longer codes.
inline std::vector<unsigned> randomtree(rng &r, unsigned n, unsigned maxlen, bool deep) {
  std::vector<unsigned> d = {1, 1};
  std::vector<unsigned> can = {0, 1}; // the leaves that may split
  d.reserve(n);
  while (d.size() < n) {
    unsigned k = deep ? static_cast<unsigned>(can.size() - 1) : r.below(static_cast<unsigned>(can.size()));
    unsigned leaf = can[k];
    d[leaf]++;
    d.push_back(d[leaf]);
    if (d[leaf] < maxlen) {
      can.push_back(static_cast<unsigned>(d.size() - 1));
    } else {
      can[k] = can.back();
      can.pop_back();
    }
  }
  return d;
}

// Lengths over nsym symbols that give the chosen symbols the depths of a random complete code; a single symbol
// gets a single code of one bit.
inline std::vector<unsigned> lengths_for(rng &r, unsigned nsym, std::vector<unsigned> syms, unsigned maxlen,
                                         bool deep) {
  std::vector<unsigned> len(nsym, 0);
  if (syms.size() == 1) {
    len[syms[0]] = 1;
    return len;
  }
  std::vector<unsigned> d = randomtree(r, static_cast<unsigned>(syms.size()), maxlen, deep);
  for (size_t i = syms.size(); i > 1; i--) // shuffled, so that long codes go to any symbols
    std::swap(syms[i - 1], syms[r.below(static_cast<unsigned>(i))]);
  for (size_t i = 0; i < syms.size(); i++)
    len[syms[i]] = d[i];
  return len;
}

// k symbols drawn from lo..hi-1.
inline std::vector<unsigned> drawn(rng &r, unsigned lo, unsigned hi, unsigned k) {
  std::vector<unsigned> all;
  for (unsigned s = lo; s < hi; s++)
    all.push_back(s);
  for (size_t i = all.size(); i > 1; i--)
    std::swap(all[i - 1], all[r.below(static_cast<unsigned>(i))]);
  all.resize(std::min<size_t>(k, all.size()));
  return all;
}

// Kept from one stream to the next, so that its buffers are allocated once.
class generator {
public:
  bytes raw; // the DEFLATE stream
  bytes out; // what it decodes to

  void make(bytereader &in) {
    bits_.reset();
    out.clear();
    final_ = false;
    while (!in.empty() && out.size() < most_output) {
      unsigned kind = in.byte();
      unsigned count = in.u16();
      rng r{in.u32()};
      unsigned style = in.byte();
      block(kind, count, r, style, in.empty());
      if (final_)
        break;
    }
    if (!final_) { // no block yet, or the output reached its cap
      rng r{out.size()};
      fixed(true, 0, r, 0);
    }
    bits_.align();
  }

private:
  bitsink bits_{raw};
  bool final_ = false;
  code dynlit_, dyndist_;                          // the codes of the current dynamic block
  const code *lit_ = &dynlit_, *dist_ = &dyndist_; // the codes in use
  unsigned style_ = 0;

  void header(bool final, unsigned btype) {
    bits_.put(final, 1);
    bits_.put(btype, 2);
    final_ = final;
  }

  void block(unsigned kind, unsigned count, rng &r, unsigned style, bool last) {
    unsigned variant = kind >> 3;
    switch (kind & 7) {
    case 0:
    case 1:
      stored(last, variant % 4 == 1 ? 0 : variant % 4 == 2 ? 65535 : count, r);
      break;
    case 2:
      fixed(last, count, r, style);
      break;
    case 7:
      tiny(last, count % most_tiny + 1, r);
      break;
    default:
      dynamic(last, count, r, style, variant);
      break;
    }
  }

  void stored(bool final, unsigned len, rng &r) {
    header(final, 0);
    bits_.align();
    bits_.put(len, 16);
    bits_.put(len ^ 0xFFFF, 16);
    bool runs = r.chance(30);
    uint64_t v = r.next();
    for (unsigned i = 0; i < len; i++) {
      if (i % 8 == 0)
        v = runs && r.chance(90) ? v : r.next();
      unsigned char c = static_cast<unsigned char>(v >> (i % 8 * 8));
      bits_.put(c, 8);
      out.push_back(c);
    }
  }

  void fixed(bool final, unsigned count, rng &r, unsigned style) {
    static const code fl = canonical(fixed_litlen_lengths());
    static const code fd = canonical(std::vector<unsigned>(30, 5));
    header(final, 1);
    lit_ = &fl;
    dist_ = &fd;
    symbols(count, r, style);
  }

  // Runs of the smallest blocks: empty fixed and stored blocks, a literal or two, a dynamic block with nothing but
  // its end code.
  void tiny(bool final, unsigned n, rng &r) {
    for (unsigned i = 0; i < n; i++) {
      bool fin = final && i + 1 == n;
      switch (r.below(4)) {
      case 0:
        fixed(fin, 0, r, 0);
        break;
      case 1:
        fixed(fin, r.range(1, 2), r, 0);
        break;
      case 2:
        stored(fin, r.below(3), r);
        break;
      default:
        dynamic(fin, r.below(2), r, 0, r.below(32));
        break;
      }
    }
  }

  // The variant picks the shapes: bits 0-2 the literal/length code, bits 3-4 the distance code; the seed picks
  // the padding of the counts, how runs of lengths are coded and the code length code.
  void dynamic(bool final, unsigned count, rng &r, unsigned style, unsigned variant) {
    header(final, 2);
    std::vector<unsigned> syms;
    unsigned lv = variant & 7, dv = (variant >> 3) & 3;
    switch (lv) {
    case 0: // end of block alone: a single code of one bit
      syms = {256};
      break;
    case 1: // one literal and the end
      syms = {r.below(256), 256};
      break;
    case 2: // every symbol
      for (unsigned s = 0; s < 286; s++)
        syms.push_back(s);
      break;
    case 3: // long codes: a deep tree over a few dozen symbols
      syms = drawn(r, 0, 256, r.range(15, 30));
      for (unsigned s : drawn(r, 257, 286, r.range(1, 12)))
        syms.push_back(s);
      syms.push_back(256);
      break;
    default: // any literals and any lengths
      syms = drawn(r, 0, 256, r.range(0, 256));
      for (unsigned s : drawn(r, 257, 286, r.range(0, 29)))
        syms.push_back(s);
      syms.push_back(256);
      break;
    }
    std::vector<unsigned> ll = lengths_for(r, 286, syms, 15, lv == 3 || (lv > 3 && r.chance(20)));

    std::vector<unsigned> dl(30, 0);
    switch (dv) {
    case 0: // no distance codes: a block of literals
      break;
    case 1: // a single distance code of one bit
      dl[r.below(30)] = 1;
      break;
    case 2: // every distance, codes up to 15 bits
    {
      std::vector<unsigned> all;
      for (unsigned s = 0; s < 30; s++)
        all.push_back(s);
      dl = lengths_for(r, 30, all, 15, r.chance(50));
      break;
    }
    default:
      dl = lengths_for(r, 30, drawn(r, 0, 30, r.range(2, 30)), 15, r.chance(20));
      break;
    }

    // The counts: as far as the last code, or padded to the largest (286 and 30) with unused lengths.
    unsigned nl = 257, nd = 1;
    for (unsigned s = 0; s < 286; s++)
      if (ll[s])
        nl = std::max(nl, s + 1);
    for (unsigned s = 0; s < 30; s++)
      if (dl[s])
        nd = std::max(nd, s + 1);
    if (r.chance(30))
      nl = 286;
    if (r.chance(30))
      nd = 30;
    std::vector<unsigned> seq(ll.begin(), ll.begin() + nl);
    seq.insert(seq.end(), dl.begin(), dl.begin() + nd);
    lengthheader(nl, nd, seq, r);

    dynlit_ = canonical(ll);
    dyndist_ = canonical(dl);
    lit_ = &dynlit_;
    dist_ = &dyndist_;
    symbols(count, r, style);
  }

  // A repeat count from lo to most: the limits themselves more often than not.
  static unsigned repeat(rng &r, unsigned lo, unsigned most, unsigned how) {
    switch (how) {
    case 0:
      return most;
    case 1:
      return lo;
    default:
      return r.chance(50) ? most : r.range(lo, most);
    }
  }

  // The code lengths as code length symbols, runs coded with 16, 17 and 18 (crossing from the literal/length
  // lengths into the distance lengths, as one sequence), then HLIT, HDIST, HCLEN and the code length code.
  void lengthheader(unsigned nl, unsigned nd, const std::vector<unsigned> &seq, rng &r) {
    unsigned how = r.below(4); // 0 longest repeats, 1 shortest, 2 mixed, 3 none
    std::vector<clsym> cs;
    for (size_t i = 0; i < seq.size();) {
      unsigned v = seq[i];
      size_t run = 1;
      while (i + run < seq.size() && seq[i + run] == v)
        run++;
      if (how == 3 || run < 3) {
        cs.push_back({v, 0});
        i++;
        continue;
      }
      if (v == 0 && r.chance(80)) {
        unsigned c = run >= 11 && r.chance(70) ? repeat(r, 11, static_cast<unsigned>(std::min<size_t>(run, 138)), how)
                                               : repeat(r, 3, static_cast<unsigned>(std::min<size_t>(run, 10)), how);
        cs.push_back(c >= 11 ? clsym{18, c - 11} : clsym{17, c - 3});
        i += c;
        continue;
      }
      // The length once, then 16 repeats it (a zero too).
      cs.push_back({v, 0});
      i++;
      run--;
      while (run >= 3) {
        unsigned c = repeat(r, 3, static_cast<unsigned>(std::min<size_t>(run, 6)), how);
        cs.push_back({16, c - 3});
        i += c;
        run -= c;
        if (r.chance(20))
          break;
      }
    }

    std::vector<unsigned> usedcl;
    bool seen[19] = {};
    for (const clsym &c : cs)
      seen[c.sym] = true;
    for (unsigned s = 0; s < 19; s++)
      if (seen[s])
        usedcl.push_back(s);
    if (usedcl.size() == 1) // a complete code needs two: the second is never used
      usedcl.push_back(usedcl[0] == 0 ? 1 : 0);
    std::vector<unsigned> cl = lengths_for(r, 19, usedcl, 7, r.chance(20));
    code clc = canonical(cl);
    unsigned nb = 4;
    for (unsigned j = 0; j < 19; j++)
      if (cl[cl_order[j]])
        nb = std::max(nb, j + 1);
    if (r.chance(20))
      nb = 19;

    bits_.put(nl - 257, 5);
    bits_.put(nd - 1, 5);
    bits_.put(nb - 4, 4);
    for (unsigned j = 0; j < nb; j++)
      bits_.put(cl[cl_order[j]], 3);
    for (const clsym &c : cs) {
      bits_.put(clc.bits[c.sym], clc.len[c.sym]);
      bits_.put(c.extra, cl_extra[c.sym]);
    }
  }

  void sym(const code &c, unsigned s) { bits_.put(c.bits[s], c.len[s]); }

  // The style: bits 0-1 how often a match comes (never, a quarter, three quarters, always when one can), bits 2-3
  // its length (any, 258, short, every length in turn), bits 4-5 its distance (any, near, the farthest, the
  // window's edge).
  unsigned pickdistance(rng &r, unsigned most) {
    switch ((style_ >> 4) & 3) {
    case 0:
      return r.range(1, most);
    case 1:
      return r.range(1, std::min(most, 64u));
    case 2:
      return most;
    default: {
      static const unsigned edges[] = {32768, 32767, 32766, 32511, 32512, 24577, 16385, 16384, 258, 1};
      unsigned e = edges[r.below(10)];
      return e <= most ? e : most;
    }
    }
  }

  unsigned picklength(rng &r, unsigned k) {
    switch ((style_ >> 2) & 3) {
    case 0:
      return r.range(3, 258);
    case 1:
      return 258;
    case 2:
      return r.range(3, 10);
    default:
      return 3 + k % 256;
    }
  }

  // count symbols of the current codes, then the end of the block.
  void symbols(unsigned count, rng &r, unsigned style) {
    style_ = style;
    const std::vector<unsigned> &lits = lit_->lits, &lens = lit_->lens, &dists = dist_->used;
    static const unsigned matchshare[4] = {0, 25, 75, 100};
    count = std::min(count, most_symbols);
    size_t nfar = 0; // the first nfar of dists reach no further back than the output goes
    for (unsigned k = 0; k < count && out.size() < most_output; k++) {
      unsigned most = static_cast<unsigned>(std::min<size_t>(out.size(), 32768));
      while (nfar < dists.size() && dist_base[dists[nfar]] <= most)
        nfar++;
      if (nfar && !lens.empty() && (lits.empty() || r.chance(matchshare[style & 3]))) {
        match(r, k, lens, dists, nfar, most);
      } else if (!lits.empty()) {
        unsigned c = lits[r.below(static_cast<unsigned>(lits.size()))];
        sym(*lit_, c);
        out.push_back(static_cast<unsigned char>(c));
      } else {
        break;
      }
    }
    sym(*lit_, 256);
  }

  void match(rng &r, unsigned k, const std::vector<unsigned> &lens, const std::vector<unsigned> &dists, size_t nfar,
             unsigned most) {
    unsigned want = picklength(r, k);
    unsigned ls = lens[r.below(static_cast<unsigned>(lens.size()))];
    for (unsigned s : lens)
      if (len_base[s - 257] <= want && want <= lmax(s - 257))
        ls = s;
    unsigned len =
        len_base[ls - 257] <= want && want <= lmax(ls - 257) ? want : r.range(len_base[ls - 257], lmax(ls - 257));
    unsigned wantd = pickdistance(r, most);
    unsigned ds = dists[r.below(static_cast<unsigned>(nfar))];
    for (size_t i = 0; i < nfar; i++)
      if (dist_base[dists[i]] <= wantd && wantd <= dmax(dists[i]))
        ds = dists[i];
    unsigned dist =
        dist_base[ds] <= wantd && wantd <= dmax(ds) ? wantd : r.range(dist_base[ds], std::min(dmax(ds), most));
    sym(*lit_, ls);
    bits_.put(len - len_base[ls - 257], len_extra[ls - 257]);
    sym(*dist_, ds);
    bits_.put(dist - dist_base[ds], dist_extra[ds]);
    size_t at = out.size();
    out.resize(at + len);
    for (size_t i = at; i < at + len; i++)
      out[i] = out[i - dist];
  }
};

} // namespace deflategen

#endif
