// test_crc32.cpp - known-answer vectors of the running CRC-32, in one call, in pieces and byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "crc32.h"

namespace {

// The input is measured with strlen, so a vector cannot contain a zero byte; crc is the finished
// value that getcrc must return.
struct vector_case {
  const char *name;
  const char *input;
  ulg crc;
};

const vector_case vectors[] = {
    {"empty", "", 0x00000000u},
    {"digits", "123456789", 0xCBF43926u},
    {"abc", "abc", 0x352441C2u},
    {"quick_brown_fox", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
};

class crc_vectors : public ::testing::TestWithParam<vector_case> {};

// Each of the three passes starts with crcbegin, because the running CRC otherwise carries over
// from the pass before. For the empty vector both loops are skipped, so getcrc straight after
// crcbegin must give 0.
TEST_P(crc_vectors, one_call_pieces_and_bytes_agree) {
  const auto &v = GetParam();
  const uch *s = reinterpret_cast<const uch *>(v.input);
  unsigned n = static_cast<unsigned>(std::strlen(v.input));

  crcbegin();
  updcrc(s, n);
  EXPECT_EQ(getcrc(), v.crc);
  EXPECT_EQ(getcrc(), v.crc) << "reading the CRC out must not disturb it";

  crcbegin();
  // Pieces of two bytes with a shorter last one: the nine digits go in as 2, 2, 2, 2 and 1.
  for (unsigned i = 0; i < n; i += 2) {
    updcrc(s + i, n - i < 2 ? n - i : 2);
    // An empty update between pieces must leave the running CRC as it is, even with a null
    // pointer.
    updcrc(nullptr, 0);
  }
  EXPECT_EQ(getcrc(), v.crc);

  crcbegin();
  for (unsigned i = 0; i < n; i++)
    addcrc(s[i]);
  EXPECT_EQ(getcrc(), v.crc);
}

INSTANTIATE_TEST_SUITE_P(known_answers, crc_vectors, ::testing::ValuesIn(vectors),
                         [](const auto &test) { return std::string(test.param.name); });

// Long runs take other paths than short ones (eight bytes a step, folding); every length, start offset and split
// must give zlib's CRC-32 of the same bytes, worked out apart from the library's table.
TEST(crc_long_runs, agree_with_zlib) {
  // Must hold the longest run at the largest offset: 69990 + 9 = 69999 bytes.
  std::vector<uch> data(70000);
  ulg seed = 12345;
  for (uch &b : data) {
    // The fixed seed makes the bytes the same on every run, so a failing length and offset can be
    // reproduced.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uch>(seed >> 16);
  }
  auto zlib = [&](size_t off, size_t n) { return crc32(0, data.data() + off, static_cast<uInt>(n)); };
  const size_t lengths[] = {63, 64, 127, 128, 129, 143, 191, 255, 256, 1000, 4096, 32768, 65536, 69990};
  for (size_t n : lengths)
    for (size_t off : {0, 1, 7, 9}) {
      crcbegin();
      updcrc(data.data() + off, static_cast<unsigned>(n));
      EXPECT_EQ(getcrc(), zlib(off, n)) << "length " << n << " offset " << off;
    }
  for (size_t n : lengths) {
    // One extra byte, preset to 0xEE, shows whether the copy writes past n.
    std::vector<uch> copy(n + 1, 0xEE);
    crcbegin();
    updcrccopy(copy.data(), data.data() + 3, static_cast<unsigned>(n));
    EXPECT_EQ(getcrc(), zlib(3, n)) << "length " << n << ", folded while copied";
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + static_cast<long>(n), data.begin() + 3)) << "length " << n;
    EXPECT_EQ(copy[n], 0xEE) << "length " << n << ": a byte past the copy was written";
  }
  // 128 does not divide 70000, so that round ends with a piece of 112 bytes.
  for (size_t piece : {1, 100, 128, 200, 5000}) {
    crcbegin();
    for (size_t i = 0; i < data.size(); i += piece)
      updcrc(data.data() + i, static_cast<unsigned>(std::min(piece, data.size() - i)));
    EXPECT_EQ(getcrc(), zlib(0, data.size())) << "pieces of " << piece;
  }
}

TEST(crc_table, matches_the_polynomial_rule) {
  EXPECT_EQ(crc_32_tab[0], 0x00000000u);
  EXPECT_EQ(crc_32_tab[1], 0x77073096u);
  EXPECT_EQ(crc_32_tab[255], 0x2D02EF8Du);
}

} // namespace
