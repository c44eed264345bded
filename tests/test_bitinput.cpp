// test_bitinput.cpp - the bit buffer, its fills and look-ahead past the end, and the byte-level readers.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "header.h"
#include "inflate.h"
#include "stream.h"

namespace {

// The next n (0..16) bits of the stream, consumed: the steps every reader of the bit buffer takes.
ush getbits(unsigned n) {
  ulg b = bb;
  unsigned k = bk;
  fillbits(b, k, n);
  ush r = static_cast<ush>(b & mask_bits[n]);
  dropbits(b, k, n);
  bb = b;
  bk = k;
  return r;
}

// Attaches the bytes as the stream's input with an empty bit buffer.
class bitinput : public ::testing::Test {
protected:
  void attach(const bytes &b) {
    in_.reset(new openfile(b));
    attachinput(in_->f());
    bb = 0;
    bk = 0;
    bover = 0;
  }
  // Bytes taken from the input: read from the file and not still waiting in the library's input buffer.
  long fetched() const { return in_->pos() - (inend - inptr); }
  void TearDown() override {
    attachinput(nullptr);
    bb = 0;
    bk = 0;
    bover = 0;
  }
  std::unique_ptr<openfile> in_;
};

TEST_F(bitinput, zero_bits_read_nothing_and_keep_the_buffer) {
  attach({0xFF});
  bb = 0x5;
  bk = 3;
  EXPECT_EQ(getbits(0), 0);
  EXPECT_EQ(bb, 0x5u);
  EXPECT_EQ(bk, 3u);
  EXPECT_EQ(fetched(), 0);
}

TEST_F(bitinput, sixteen_bits_are_little_endian) {
  attach({0x34, 0x12});
  EXPECT_EQ(getbits(16), 0x1234);
  EXPECT_EQ(bk, 0u);
  EXPECT_EQ(bb, 0u);
  EXPECT_EQ(fetched(), 2);
}

TEST_F(bitinput, fields_come_from_the_low_bits_first) {
  attach({0xAB}); // 1010 1011: the low 3 bits 011, then 10101
  EXPECT_EQ(getbits(3), 3);
  EXPECT_EQ(getbits(5), 21);
  EXPECT_EQ(bk, 0u);
  EXPECT_EQ(bb, 0u);
}

// A request with bits already buffered: the fill fetches only while fewer bits than asked are there.
struct fill_case {
  unsigned bk;      // bits buffered before
  unsigned n;       // bits asked for
  long fetch;       // whole bytes the fill must fetch
  unsigned bkafter; // bits buffered after the n are consumed
};

const fill_case fill_cases[] = {
    {5, 5, 0, 0}, {5, 6, 1, 7},   {0, 1, 1, 7},   {0, 16, 2, 0},  {7, 16, 2, 7},
    {8, 9, 1, 7}, {15, 16, 1, 7}, {16, 16, 0, 0}, {16, 3, 0, 13}, {23, 16, 0, 7},
};

class fills : public bitinput, public ::testing::WithParamInterface<fill_case> {};

TEST_P(fills, fetch_only_what_is_missing) {
  const fill_case &c = GetParam();
  attach({0xC5, 0x3A, 0x96});
  const ulg preset = 0x5A3C6Bu & ((1u << c.bk) - 1); // arbitrary buffered bits
  bb = preset;
  bk = c.bk;
  ulg stream = preset | 0xC5u << c.bk | static_cast<ulg>(0x3A) << (c.bk + 8); // the bits in stream order
  EXPECT_EQ(getbits(c.n), static_cast<ush>(stream & ((1u << c.n) - 1)));
  EXPECT_EQ(fetched(), c.fetch);
  EXPECT_EQ(bk, c.bkafter);
  if (c.fetch) {
    EXPECT_LT(bk + c.n, c.n + 8) << "a fill that fetches leaves fewer than n + 8 bits";
  }
  EXPECT_EQ(bb >> bk, 0u) << "bits above bk must be 0";
  EXPECT_EQ(bb, (stream >> c.n) & ((1u << bk) - 1));
}

INSTANTIATE_TEST_SUITE_P(buffered, fills, ::testing::ValuesIn(fill_cases), [](const auto &test) {
  return "bk" + std::to_string(test.param.bk) + "_n" + std::to_string(test.param.n);
});

TEST_F(bitinput, look_ahead_past_the_end_is_recorded_but_harmless) {
  attach({0x81});
  ulg b = bb;
  unsigned k = bk;
  fillbits(b, k, 16); // one real byte, one byte past the end
  EXPECT_EQ(k, 16u);
  EXPECT_EQ(b, 0xFF81u) << "a byte past the end enters as 0xFF";
  EXPECT_EQ(bover, 8u);
  dropbits(b, k, 8);
  EXPECT_FALSE(pastend(k)) << "only the real byte was consumed";
  dropbits(b, k, 1);
  EXPECT_TRUE(pastend(k));
}

TEST_F(bitinput, every_fill_past_the_end_counts) {
  attach({});
  EXPECT_EQ(getbits(16), 0xFFFF);
  EXPECT_EQ(bover, 16u);
  EXPECT_TRUE(pastend(bk));
}

// getlg after bit input: the partly read byte is dropped, whole buffered bytes are the value's low bytes.
struct getlg_case {
  unsigned bk;
  ulg bb;
  ulg value;
  long fetch;
};

// Input bytes after the buffer: 11 22 33 44 55.
const getlg_case getlg_cases[] = {
    {0, 0, 0x44332211u, 4},
    {3, 0x5, 0x44332211u, 4},                  // only the rest of a byte: dropped
    {8, 0xC3, 0x332211C3u, 3},                 // one whole byte
    {13, 0x16 | 0xC3u << 5, 0x332211C3u, 3},   // 5 bits of a partly read byte below the whole byte C3
    {16, 0xA7C3, 0x2211A7C3u, 2},              // two whole bytes
    {21, 0x1F | 0xA7C3u << 5, 0x2211A7C3u, 2}, // 5 bits below two whole bytes
    {23, 0x7F | 0xA7C3u << 7, 0x2211A7C3u, 2}, // the largest buffer
};

class getlgs : public bitinput, public ::testing::WithParamInterface<getlg_case> {};

TEST_P(getlgs, whole_buffered_bytes_come_first) {
  const getlg_case &c = GetParam();
  attach({0x11, 0x22, 0x33, 0x44, 0x55});
  bb = c.bb;
  bk = c.bk;
  EXPECT_EQ(getlg(), c.value);
  EXPECT_EQ(fetched(), c.fetch);
  EXPECT_EQ(bb, 0u);
  EXPECT_EQ(bk, 0u);
  // The next word starts right after.
  EXPECT_EQ(getlg() & 0xFF, static_cast<ulg>(0x11 + 0x11 * c.fetch));
}

INSTANTIATE_TEST_SUITE_P(buffered, getlgs, ::testing::ValuesIn(getlg_cases),
                         [](const auto &test) { return "bk" + std::to_string(test.param.bk); });

TEST_F(bitinput, byte_readers_read_missing_bytes_as_ff) {
  attach({0x11, 0x22, 0x33});
  EXPECT_EQ(getsh(), 0x2211);
  EXPECT_EQ(getlg(), 0xFFFFFF33u);
  EXPECT_EQ(getsh(), 0xFFFF);
}

TEST_F(bitinput, skip_stops_at_the_end) {
  attach({1, 2, 3});
  EXPECT_EQ(skip(0), 0);
  EXPECT_EQ(fetched(), 0);
  EXPECT_EQ(skip(2), 0);
  EXPECT_EQ(fetched(), 2);
  EXPECT_EQ(skip(2), -1);
  EXPECT_EQ(skip(1), -1) << "the end stays the end";
}

} // namespace
