// test_codes.cpp - Huffman blocks inside the engine: error codes, table lifetimes, pending matches, heap exhaustion.
#include <gtest/gtest.h>

#include <cstdio>

#include "allocseam.h"
#include "handcases.h"
#include "inflate.h"
#include "stream.h"
#include "lzerror.h"

namespace {

// One stream of the engine over a file's bytes; closed (and the file with it) when it goes.
class engine {
public:
  static constexpr unsigned GUARD = 64; // bytes after each read's buffer that must stay as they are
  explicit engine(const bytes &content) : file_(content) {
    f_ = std::fopen(file_.path(), "rb");
    if (!f_ || unzopen(f_, VEKUNZ_DETECT) != VEKUNZ_OPEN_OK)
      std::abort();
  }
  ~engine() {
    if (zip_inp_port)
      unzclose();
    std::fclose(f_);
  }
  int read(unsigned n) {
    buf_.assign(n + GUARD, 0xA5);
    int r = unzread(reinterpret_cast<char *>(buf_.data()), n);
    for (unsigned j = n; j < n + GUARD; j++)
      EXPECT_EQ(buf_[j], 0xA5) << "the read of " << n << " wrote " << j - n << " bytes past its end";
    if (r > 0)
      out.insert(out.end(), buf_.begin(), buf_.begin() + r);
    return r;
  }
  // Reads in pieces of n until a short read or -1; the last result.
  int read_all(unsigned n) {
    int r;
    while ((r = read(n)) == static_cast<int>(n))
      ;
    return r;
  }
  bytes out;

private:
  tempfile file_;
  std::FILE *f_ = nullptr;
  bytes buf_;
};

class codes : public ::testing::TestWithParam<handcase> {};

TEST_P(codes, error_codes_and_no_allocation) {
  const handcase &c = GetParam();
  for (unsigned chunk : {1u, 1u << 20}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk));
    engine s(gzip_for(c.raw, c.out));
    allocseam::reset();
    int r = s.read_all(chunk);
    if (!c.bad) {
      EXPECT_GE(r, 0);
      EXPECT_EQ(lzerror, LZ_E_UNINIT);
      EXPECT_EQ(s.out, c.out);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(lzerror, LZ_E_DATA);
      EXPECT_EQ(s.read(1), -1);
      EXPECT_EQ(s.read(100), -1);
      EXPECT_EQ(lzerror, LZ_E_DATA);
    }
    EXPECT_EQ(allocseam::calls(), 0u) << "the tables are static: a read allocates nothing";
    EXPECT_EQ(allocseam::live_blocks(), 1u) << "only the window is left";
    EXPECT_EQ(unzclose(), c.close);
    EXPECT_EQ(lzerror, c.bad && c.close == VEKUNZ_CLOSE_FAILED ? LZ_E_DATA : c.close);
    EXPECT_EQ(allocseam::live_blocks(), 0u);
  }
}

std::vector<handcase> all_cases() {
  std::vector<handcase> v;
  for (const handcase &c : hand_cases())
    v.push_back(c);
  for (const handcase &c : lookahead_cases())
    v.push_back(c);
  return v;
}

auto name_of = [](const auto &test) { return test.param.name; };
INSTANTIATE_TEST_SUITE_P(streams, codes, ::testing::ValuesIn(all_cases()), name_of);

const handcase &find_case(const std::string &name) {
  // Static, so that the references handed out stay valid after the return.
  static const std::vector<handcase> v = all_cases();
  for (const handcase &c : v)
    if (c.name == name)
      return c;
  std::abort();
}

// The packed tables are static: a block's set-up allocates nothing.
TEST(codes_blocks, fixed_blocks_allocate_nothing) {
  const handcase &c = find_case("two_fixed_blocks"); // "oneoneon" + EOB, then "twotwotwotw" ...
  engine s(gzip_for(c.raw, c.out));
  allocseam::reset();
  ASSERT_EQ(s.read(8), 8);
  EXPECT_EQ(allocseam::live_blocks(), 1u) << "only the window";
  ASSERT_EQ(s.read(1), 1); // ends the first block, starts the second
  EXPECT_EQ(zipstate & (ZS_BTYPE | ZS_BLKINIT), ZS_FIXED | ZS_BLKINIT);
  EXPECT_EQ(s.read_all(1u << 20), static_cast<int>(c.out.size() - 9));
  EXPECT_EQ(allocseam::calls(), 0u);
  EXPECT_EQ(allocseam::live_blocks(), 1u);
}

// A dynamic block refused at its distance code has filled the literal/length table: a fixed block after it,
// in the next stream, must not take the table for the fixed one still.
TEST(codes_blocks, a_refused_dynamic_block_leaves_no_fixed_tables_behind) {
  const handcase &fixed = find_case("two_fixed_blocks");
  const handcase &refused = find_case("distance_incomplete");
  for (const handcase *c : {&fixed, &refused, &fixed}) {
    SCOPED_TRACE(c->name);
    engine s(gzip_for(c->raw, c->out));
    EXPECT_EQ(s.read_all(1u << 20), c->bad ? -1 : static_cast<int>(c->out.size()));
    if (!c->bad) {
      EXPECT_EQ(s.out, c->out);
    }
    unzclose();
  }
}

TEST(codes_blocks, a_block_lasts_until_the_end_of_block_is_read) {
  const handcase &c = find_case("matches_cut_and_resumed");
  engine s(gzip_for(c.raw, c.out));
  allocseam::reset();
  ASSERT_EQ(s.read(static_cast<unsigned>(c.out.size())), static_cast<int>(c.out.size()));
  EXPECT_EQ(zipstate & (ZS_BTYPE | ZS_BLKINIT), ZS_FIXED | ZS_BLKINIT) << "the block's end has not been read yet";
  EXPECT_EQ(allocseam::live_blocks(), 1u) << "the block holds no memory of its own";
  EXPECT_EQ(s.read(10), 0);
  EXPECT_EQ(zipstate & (ZS_BTYPE | ZS_BLKINIT | ZS_INMATCH), 0);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
}

TEST(codes_blocks, a_cut_match_stays_pending) {
  const handcase &c = find_case("matches_cut_and_resumed"); // "abcd", match 10 at 4, "xyz", match 258 at 1
  engine s(gzip_for(c.raw, c.out));
  // Too little room before the window's end to decode ahead: the reads' symbols are their own.
  wp = outpos = WBUF - 600;
  EXPECT_EQ(s.read(4), 4);
  EXPECT_FALSE(zipstate & ZS_INMATCH) << "the request is met before the match is decoded";
  EXPECT_EQ(s.read(0), 0);
  EXPECT_FALSE(zipstate & ZS_INMATCH) << "a read of 0 decodes nothing";
  EXPECT_EQ(s.read(4), 4);
  EXPECT_TRUE(zipstate & ZS_INMATCH) << "6 bytes of the match are pending";
  EXPECT_EQ(s.read(0), 0);
  EXPECT_TRUE(zipstate & ZS_INMATCH) << "a read of 0 leaves the match pending";
  EXPECT_EQ(s.read(6), 6);
  EXPECT_FALSE(zipstate & ZS_INMATCH) << "the match ended with the request";
  EXPECT_EQ(s.read(10), 10);
  EXPECT_TRUE(zipstate & ZS_INMATCH) << "'xyz' and 7 bytes of the long match";
  s.read_all(1u << 20);
  EXPECT_EQ(s.out, c.out);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
}

// A fault comes at the read that needs the bytes after it, whatever was decoded ahead: every read that ends at
// or before it is met in full, a read of 0 between them decodes nothing, and the first that reaches past it
// fails. Where the fault is, reads of one byte tell.
TEST(codes_blocks, a_fault_comes_at_the_read_that_needs_it) {
  for (const handcase &c : hand_cases()) {
    if (!c.bad)
      continue;
    size_t fault = 0;
    {
      engine s(gzip_for(c.raw, c.out));
      while (s.read(1) == 1)
        fault++;
    }
    ASSERT_LE(fault, c.out.size()) << c.name;
    for (unsigned chunk : {3u, 100u, 4096u, 70000u}) {
      SCOPED_TRACE(c.name + ", reads of " + std::to_string(chunk));
      engine s(gzip_for(c.raw, c.out));
      size_t met = 0;
      int r;
      while ((r = s.read(chunk)) == static_cast<int>(chunk)) {
        met += chunk;
        ASSERT_EQ(s.read(0), 0) << "after " << met << " bytes";
      }
      EXPECT_EQ(r, -1);
      EXPECT_EQ(met, fault / chunk * chunk) << "of " << fault << " bytes before the fault";
    }
  }
}

// The last code's look-ahead leaves whole bytes of the trailer in the bit
// buffer; the close takes them as the trailer's first bytes.
TEST(codes_blocks, look_ahead_holds_trailer_bytes) {
  for (const handcase &c : lookahead_cases()) {
    SCOPED_TRACE(c.name);
    engine s(gzip_for(c.raw, c.out));
    EXPECT_EQ(s.read_all(1u << 20), static_cast<int>(c.out.size()));
    if (c.name.rfind("dynamic", 0) == 0) {
      EXPECT_GE(bk, 8u) << "a 9-bit look-up for a 1-bit code fetches a byte of the trailer";
    }
    EXPECT_EQ(bover, 0u);
    EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
  }
}

// After every read the window holds the stream's last 32768 bytes delivered, before outpos, and after them the
// bytes decoded ahead of the reads, whatever scratch the fast decoder wrote after those in the read.
struct history_case {
  int level;
  int strategy;
  unsigned chunk;
};

class codes_window : public ::testing::TestWithParam<history_case> {};

TEST_P(codes_window, holds_the_history_after_every_read) {
  const history_case &c = GetParam();
  // Text, random bytes repeated at distances up to the window's size, and runs.
  bytes d = text_data(60000);
  bytes r = random_bytes(32768, 21);
  for (size_t back : {32768u, 32767u, 32740u, 32736u, 32735u, 20000u}) {
    bytes again(r.end() - static_cast<long>(back > r.size() ? r.size() : back), r.end());
    d.insert(d.end(), r.begin(), r.end());
    d.insert(d.end(), again.begin(), again.begin() + 3000);
  }
  d.insert(d.end(), 5000, 'x');
  bytes t = text_data(40000);
  d.insert(d.end(), t.begin(), t.end());
  engine s(gzip_wrap(deflate_raw(d, c.level, c.strategy), crc_of(d), static_cast<uint32_t>(d.size())));
  size_t total = 0;
  int n;
  while ((n = s.read(c.chunk)) > 0) {
    total += static_cast<size_t>(n);
    // The bytes decoded ahead of the reads are the next ones, the history before them.
    size_t ahead = wp - outpos;
    ASSERT_LE(total + ahead, d.size());
    for (size_t k = 0; k < ahead; k++)
      ASSERT_EQ(slide[outpos + k], d[total + k]) << k << " ahead, after " << total << " bytes";
    size_t history = total < WSIZE ? total : WSIZE;
    for (size_t k = 1; k <= history; k++)
      ASSERT_EQ(slide[outpos - k], d[total - k]) << k << " back, after " << total << " bytes";
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s.out, d);
}

INSTANTIATE_TEST_SUITE_P(reads, codes_window,
                         ::testing::Values(history_case{6, Z_DEFAULT_STRATEGY, 4096},
                                           history_case{9, Z_DEFAULT_STRATEGY, 65536},
                                           history_case{1, Z_DEFAULT_STRATEGY, 5000}, history_case{6, Z_FIXED, 32767},
                                           history_case{6, Z_RLE, 1000}, history_case{9, Z_DEFAULT_STRATEGY, 1u << 20},
                                           // reads decoded straight into the buffer, the later ones starting with
                                           // history in the window, the last one meeting the end
                                           history_case{6, Z_DEFAULT_STRATEGY, 262144},
                                           history_case{1, Z_DEFAULT_STRATEGY, 100003 + 200000},
                                           history_case{6, Z_FIXED, 270001}),
                         [](const auto &test) {
                           return "level" + std::to_string(test.param.level) + "_strategy" +
                                  std::to_string(test.param.strategy) + "_reads" + std::to_string(test.param.chunk);
                         });

} // namespace
