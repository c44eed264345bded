// test_huft.cpp - the Huffman table builder of the design: geometry of known sets, decoding of random codes, heap
// exhaustion.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "allocseam.h"
#include "handmade.h"
#include "inflate.h"
#include "stream.h"
#include "lzerror.h"

namespace {

// The design's symbol decoder over the tables of huft_build, which the library now uses only for the
// code-length code (with a lookup of its own): one symbol with table t of bn lookup bits, *np the entry's
// value; the entry's e: 16 literal, 15 end of block, <15 extra bits, 99 invalid (nothing consumed).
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

// The tables of one build, root first, as the chain links them.
std::vector<const huft *> chain_of(const huft *t) {
  std::vector<const huft *> v;
  for (; t; t = t[-1].v.t)
    v.push_back(t);
  return v;
}

struct built {
  int r;
  int m;
  huft *t;
  unsigned long blocks; // allocated by the build, still live
  size_t bytes;
};

built build(const std::vector<unsigned> &len, unsigned s, const ush *d, const ush *e, int m) {
  unsigned long blocks = allocseam::live_blocks();
  size_t bytes = allocseam::live_bytes();
  built b{0, m, nullptr, 0, 0};
  b.r = huft_build(len.data(), static_cast<unsigned>(len.size()), s, d, e, &b.t, &b.m);
  b.blocks = allocseam::live_blocks() - blocks;
  b.bytes = allocseam::live_bytes() - bytes;
  return b;
}

// Decoding works on the stream's bit buffer; give it an input that holds
// nothing, so that a fetch the bits already there should have made
// unnecessary shows in bover instead of reading anything.
class decoding : public ::testing::Test {
protected:
  void SetUp() override {
    empty_ = std::tmpfile();
    ASSERT_NE(empty_, nullptr);
    zip_inp_port = empty_;
    bover = 0;
    lzerror = LZ_E_UNINIT;
  }
  void TearDown() override {
    zip_inp_port = nullptr;
    bb = 0;
    bk = 0;
    bover = 0;
    std::fclose(empty_);
  }
  // Loads the stream bits (first bit first) into the bit buffer, with pad
  // bits of 0 after them, decodes one symbol and tells how many bits went.
  int decode_bits(const huft *t, int m, const std::string &bits, unsigned *n, unsigned *used) {
    bb = 0;
    for (size_t i = 0; i < bits.size(); i++)
      bb |= static_cast<ulg>(bits[i] == '1') << i;
    bk = 24;
    int e = decode(n, t, m);
    *used = 24 - bk;
    EXPECT_EQ(bover, 0u) << "decode fetched although 24 bits were buffered";
    return e;
  }
  std::FILE *empty_ = nullptr;
};

class huft_fixed : public decoding {};

TEST_F(huft_fixed, literal_length_set_at_width_7) {
  built b = build(fixed_litlen_lengths(), 257, cplens.data(), cplext.data(), 7);
  ASSERT_EQ(b.r, 0);
  EXPECT_EQ(b.m, 7);
  ASSERT_NE(b.t, nullptr);
  unsigned codes7 = 0, links2 = 0, links4 = 0;
  std::vector<const huft *> chain = chain_of(b.t);
  for (unsigned i = 0; i < 128; i++) {
    const huft &h = b.t[i];
    if (h.e == 17 || h.e == 18) {
      EXPECT_EQ(h.b, 7) << i;
      EXPECT_NE(std::find(chain.begin(), chain.end(), h.v.t), chain.end()) << "sub-table " << i << " is not chained";
      (h.e == 17 ? links2 : links4)++;
    } else {
      EXPECT_EQ(h.b, 7) << i;
      EXPECT_TRUE(h.e == 15 || h.e < 15) << i;
      codes7++;
    }
  }
  EXPECT_EQ(codes7, 24u);
  EXPECT_EQ(links2, 76u);
  EXPECT_EQ(links4, 28u);
  EXPECT_EQ(chain.size(), 105u);
  EXPECT_EQ(b.blocks, 105u);
  EXPECT_EQ(b.bytes, (129 + 76 * 3 + 28 * 5) * sizeof(huft));

  unsigned n = 12345, used = 0;
  EXPECT_EQ(decode_bits(b.t, b.m, "0000000", &n, &used), 15);
  EXPECT_EQ(n, 256u);
  EXPECT_EQ(used, 7u);
  EXPECT_EQ(b.t[12].e, 17);
  EXPECT_EQ(b.t[12].b, 7);
  EXPECT_EQ(decode_bits(b.t, b.m, "00110000", &n, &used), 16);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(decode_bits(b.t, b.m, "111111111", &n, &used), 16);
  EXPECT_EQ(n, 255u);
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(decode_bits(b.t, b.m, "11000000", &n, &used), 4); // 280: 4 extra bits follow
  EXPECT_EQ(n, 115u);
  EXPECT_EQ(used, 8u);
  n = 12345;
  EXPECT_EQ(decode_bits(b.t, b.m, "11000111", &n, &used), 99); // 287
  EXPECT_EQ(n, 12345u) << "an invalid code writes no value";
  EXPECT_EQ(used, 0u) << "an invalid code consumes nothing";
  EXPECT_EQ(bk, 24u);

  huft_free(&b.t);
  EXPECT_EQ(b.t, nullptr);
  EXPECT_EQ(allocseam::live_bytes(), 0u);
}

struct width_case {
  int asked;
  int used;
  size_t tables;
};

class huft_fixed_width : public ::testing::TestWithParam<width_case> {};

TEST_P(huft_fixed_width, width_is_clamped_to_the_code) {
  const width_case &w = GetParam();
  built b = build(fixed_litlen_lengths(), 257, cplens.data(), cplext.data(), w.asked);
  ASSERT_EQ(b.r, 0);
  EXPECT_EQ(b.m, w.used);
  EXPECT_EQ(chain_of(b.t).size(), w.tables);
  if (w.used == 9) {
    EXPECT_EQ(b.bytes, 513 * sizeof(huft));
  }
  huft_free(&b.t);
}

INSTANTIATE_TEST_SUITE_P(asked, huft_fixed_width,
                         ::testing::Values(width_case{9, 9, 1}, width_case{16, 9, 1}, width_case{1, 7, 105},
                                           width_case{7, 7, 105}, width_case{8, 8, 1 + 112 / 2}),
                         [](const auto &test) { return "width" + std::to_string(test.param.asked); });

TEST(huft_small, fixed_distance_set_is_incomplete) {
  built b = build(std::vector<unsigned>(30, 5), 0, cpdist.data(), cpdext.data(), 5);
  ASSERT_EQ(b.r, 1);
  EXPECT_EQ(b.m, 5);
  EXPECT_EQ(chain_of(b.t).size(), 1u);
  EXPECT_EQ(b.bytes, 33 * sizeof(huft));
  for (unsigned i = 0; i < 32; i++) {
    EXPECT_EQ(b.t[i].b, 5);
    if (i == 15 || i == 31) {
      EXPECT_EQ(b.t[i].e, 99) << i;
      continue;
    }
    unsigned rev = 0; // the 5-bit code of the entry is its index reversed
    for (unsigned j = 0; j < 5; j++)
      rev |= ((i >> j) & 1) << (4 - j);
    EXPECT_EQ(b.t[i].e, cpdext[rev]) << i;
    EXPECT_EQ(b.t[i].v.n, cpdist[rev]) << i;
  }
  huft_free(&b.t);
}

TEST(huft_small, single_one_bit_code_among_30) {
  std::vector<unsigned> len(30);
  len[0] = 1;
  built b = build(len, 0, cpdist.data(), cpdext.data(), 6);
  ASSERT_EQ(b.r, 0);
  EXPECT_EQ(b.m, 1);
  EXPECT_EQ(b.bytes, 3 * sizeof(huft));
  EXPECT_EQ(b.t[0].e, 0);
  EXPECT_EQ(b.t[0].b, 1);
  EXPECT_EQ(b.t[0].v.n, 1);
  EXPECT_EQ(b.t[1].e, 99);
  EXPECT_EQ(b.t[1].b, 1);
  EXPECT_EQ(b.t[1].v.n, 1) << "the invalid entry repeats the value before it";
  huft_free(&b.t);
}

TEST(huft_small, single_one_bit_code_length_code) {
  // A dynamic header's code length code of one code: the header decoder
  // takes the invalid entry's b and v as they are.
  std::vector<unsigned> len(19);
  len[9] = 1;
  built b = build(len, 19, nullptr, nullptr, 7);
  ASSERT_EQ(b.r, 0);
  EXPECT_EQ(b.m, 1);
  EXPECT_EQ(b.t[0].e, 16);
  EXPECT_EQ(b.t[0].v.n, 9);
  EXPECT_EQ(b.t[1].e, 99);
  EXPECT_EQ(b.t[1].b, 1);
  EXPECT_EQ(b.t[1].v.n, 9);
  huft_free(&b.t);
}

TEST(huft_small, lengths_1_and_2) {
  built b = build({1, 2}, 19, nullptr, nullptr, 7);
  ASSERT_EQ(b.r, 1);
  EXPECT_EQ(b.m, 2);
  const struct { unsigned e, b, n; } want[4] = {{16, 1, 0}, {16, 2, 1}, {16, 1, 0}, {99, 2, 0}};
  for (unsigned i = 0; i < 4; i++) {
    EXPECT_EQ(b.t[i].e, want[i].e) << i;
    EXPECT_EQ(b.t[i].b, want[i].b) << i;
    if (want[i].e != 99) {
      EXPECT_EQ(b.t[i].v.n, want[i].n) << i;
    }
  }
  huft_free(&b.t);
}

TEST(huft_small, over_subscribed_builds_nothing) {
  allocseam::reset();
  huft sentinel{};
  huft *t = &sentinel + 1;
  int m = 7;
  std::vector<unsigned> len = {1, 1, 1};
  EXPECT_EQ(huft_build(len.data(), 3, 3, nullptr, nullptr, &t, &m), 2);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(allocseam::calls(), 0u);
  EXPECT_EQ(t, &sentinel + 1) << "the table pointer is not written";
}

TEST(huft_small, all_lengths_zero_is_an_empty_set) {
  allocseam::reset();
  huft sentinel{};
  huft *t = &sentinel + 1;
  int m = 9;
  std::vector<unsigned> len(30);
  EXPECT_EQ(huft_build(len.data(), 30, 0, cpdist.data(), cpdext.data(), &t, &m), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(allocseam::calls(), 0u);
}

// A random complete set of code lengths: a binary tree grown by splitting
// leaves, deep (up to 15) when chained splits are favoured.
std::vector<unsigned> random_complete(std::mt19937 &rng, unsigned leaves, bool deep) {
  std::vector<unsigned> depth = {0};
  size_t last = 0;
  while (depth.size() < leaves) {
    size_t i = deep && rng() % 2 ? last : rng() % depth.size();
    if (depth[i] >= 15)
      continue;
    unsigned d = ++depth[i];
    depth.push_back(d);
    last = depth.size() - 1;
  }
  return depth;
}

struct random_set {
  std::vector<unsigned> len;
  unsigned s;
  std::vector<ush> d, e;
};

random_set make_set(std::mt19937 &rng, unsigned round) {
  unsigned leaves = 2 + rng() % 287;
  std::vector<unsigned> depth = random_complete(rng, leaves, round % 2);
  unsigned n = leaves + rng() % (289 - leaves);
  random_set r;
  r.len.assign(n, 0);
  std::vector<unsigned> values(n);
  for (unsigned i = 0; i < n; i++)
    values[i] = i;
  std::shuffle(values.begin(), values.end(), rng);
  for (unsigned i = 0; i < leaves; i++)
    r.len[values[i]] = depth[i];
  const unsigned starts[3] = {n, n > 257 ? 257u : n, 0};
  r.s = starts[round % 3];
  for (unsigned v = r.s; v < n; v++) {
    r.d.push_back(static_cast<ush>(1000 + v));
    r.e.push_back(static_cast<ush>(v % 14));
  }
  return r;
}

// Every sub-table reached from the root; returns false if one of them links further.
bool one_level_below(const huft *t, int m) {
  for (unsigned i = 0; i < (1u << m); i++)
    if (t[i].e > 16 && t[i].e != 99)
      for (unsigned j = 0; j < (1u << (t[i].e - 16)); j++)
        if (t[i].v.t[j].e > 16 && t[i].v.t[j].e != 99)
          return false;
  return true;
}

class huft_random : public decoding {
protected:
  // Decodes every code of the set with a table of width asked; and, when the
  // set lacks codes, the pattern of spare_len 1-bits, its last spare code.
  void check_all(const random_set &set, int asked, int want, unsigned spare_len) {
    huffcode code = make_code(set.len);
    built b = build(set.len, set.s, set.d.data(), set.e.data(), asked);
    ASSERT_EQ(b.r, want);
    EXPECT_EQ(b.blocks, chain_of(b.t).size());
    if (b.m == 9) {
      EXPECT_TRUE(one_level_below(b.t, b.m)) << "width 9 needs at most one sub-table for 15-bit codes";
    }
    std::mt19937 pad(asked);
    auto padded = [&](std::string bits) {
      while (bits.size() < 24)
        bits += pad() % 2 ? '1' : '0';
      return bits;
    };
    unsigned n = 77777, used = 0;
    for (unsigned v = 0; v < set.len.size(); v++) {
      unsigned l = set.len[v];
      if (l == 0)
        continue;
      std::string bits;
      for (unsigned i = l; i-- > 0;)
        bits += (code.code[v] >> i) & 1 ? '1' : '0';
      int e = decode_bits(b.t, b.m, padded(bits), &n, &used);
      ASSERT_EQ(used, l) << "value " << v << " width " << asked;
      if (v < set.s) {
        EXPECT_EQ(e, v < 256 ? 16 : 15) << v;
        EXPECT_EQ(n, v);
      } else {
        EXPECT_EQ(e, set.e[v - set.s]) << v;
        EXPECT_EQ(n, set.d[v - set.s]) << v;
      }
    }
    if (spare_len) {
      n = 77777;
      EXPECT_EQ(decode_bits(b.t, b.m, padded(std::string(spare_len, '1')), &n, &used), 99);
      EXPECT_EQ(used, 0u);
      EXPECT_EQ(n, 77777u);
    }
    huft_free(&b.t);
    EXPECT_EQ(allocseam::live_bytes(), 0u);
  }
};

TEST_F(huft_random, every_code_decodes_to_its_value_at_every_width) {
  std::mt19937 rng(20240601);
  for (unsigned round = 0; round < 120; round++) {
    random_set set = make_set(rng, round);
    SCOPED_TRACE("round " + std::to_string(round));
    for (int m = 1; m <= 16; m++)
      check_all(set, m, 0, 0);
    // Take away one code of the longest length (a complete set has at least
    // two): the set becomes incomplete, with the all-ones code spare.
    unsigned g = 0, gv = 0;
    for (unsigned v = 0; v < set.len.size(); v++)
      if (set.len[v] >= g) {
        g = set.len[v];
        gv = v;
      }
    set.len[gv] = 0;
    for (int m : {1, 7, 9, 16})
      check_all(set, m, g == 1 ? 0 : 1, g);
  }
}

// The heap running out at each allocation of a build: -1, LZ_E_NOMEM,
// nothing left allocated, no table handed out.
void exhaust_each(const std::vector<unsigned> &len, unsigned s, const ush *d, const ush *e, int m) {
  allocseam::reset();
  built ok = build(len, s, d, e, m);
  ASSERT_GE(ok.r, 0);
  unsigned long n = allocseam::calls();
  huft_free(&ok.t);
  ASSERT_GT(n, 0u);
  for (unsigned long k = 1; k <= n; k++) {
    allocseam::reset();
    allocseam::fail_at(k);
    lzerror = LZ_E_UNINIT;
    unsigned long before = allocseam::live_blocks();
    huft sentinel{};
    huft *t = &sentinel + 1;
    int mm = m;
    EXPECT_EQ(huft_build(len.data(), static_cast<unsigned>(len.size()), s, d, e, &t, &mm), -1) << "allocation " << k;
    EXPECT_EQ(lzerror, LZ_E_NOMEM);
    EXPECT_EQ(allocseam::live_blocks(), before) << "allocation " << k;
    EXPECT_TRUE(t == nullptr || (k == 1 && t == &sentinel + 1)) << "allocation " << k;
  }
  allocseam::reset();
}

TEST(huft_heap, exhausted_at_each_table_of_the_fixed_set) {
  exhaust_each(fixed_litlen_lengths(), 257, cplens.data(), cplext.data(), 7);
  exhaust_each(std::vector<unsigned>(30, 5), 0, cpdist.data(), cpdext.data(), 5);
}

TEST(huft_heap, exhausted_at_each_table_of_random_sets) {
  std::mt19937 rng(7);
  for (unsigned round = 0; round < 20; round++) {
    random_set set = make_set(rng, round);
    for (int m : {1, 6, 9})
      exhaust_each(set.len, set.s, set.d.data(), set.e.data(), m);
  }
}

} // namespace
