// test_crc32.cpp - known-answer vectors of the running CRC-32, in one call, in pieces and byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "crc32.h"

namespace {

struct vector_case {
  const char *input;
  ulg crc;
};

const vector_case vectors[] = {
    {"", 0x00000000u},
    {"123456789", 0xCBF43926u},
    {"abc", 0x352441C2u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
};

class crc_vectors : public ::testing::TestWithParam<vector_case> {};

TEST_P(crc_vectors, one_call_pieces_and_bytes_agree) {
  const auto &v = GetParam();
  const uch *s = reinterpret_cast<const uch *>(v.input);
  unsigned n = static_cast<unsigned>(std::strlen(v.input));

  crcbegin();
  updcrc(s, n);
  EXPECT_EQ(getcrc(), v.crc);
  EXPECT_EQ(getcrc(), v.crc) << "reading the CRC out must not disturb it";

  crcbegin();
  for (unsigned i = 0; i < n; i += 2) {
    updcrc(s + i, n - i < 2 ? n - i : 2);
    updcrc(nullptr, 0);
  }
  EXPECT_EQ(getcrc(), v.crc);

  crcbegin();
  for (unsigned i = 0; i < n; i++)
    addcrc(s[i]);
  EXPECT_EQ(getcrc(), v.crc);
}

INSTANTIATE_TEST_SUITE_P(known_answers, crc_vectors, ::testing::ValuesIn(vectors));

TEST(crc_table, matches_the_polynomial_rule) {
  EXPECT_EQ(crc_32_tab[0], 0x00000000u);
  EXPECT_EQ(crc_32_tab[1], 0x77073096u);
  EXPECT_EQ(crc_32_tab[255], 0x2D02EF8Du);
}

} // namespace
