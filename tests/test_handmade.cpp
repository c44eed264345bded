// test_handmade.cpp - hand-made DEFLATE streams read through the loaded library: window edges, cut matches, bad codes,
// truncation.
#include <gtest/gtest.h>

#include "handcases.h"
#include "host.h"

namespace {

// Reads of these sizes (cycled) cut matches and blocks at many places.
const std::vector<std::vector<uint32_t>> schedules = {{1},   {2},    {3},        {4, 10},           {7},
                                                      {258}, {4096}, {1u << 20}, {5, 1, 300, 2, 77}};

std::string show(const std::vector<uint32_t> &s) {
  std::string r;
  for (uint32_t n : s)
    r += std::to_string(n) + " ";
  return r;
}

bool is_prefix(const bytes &p, const bytes &of) {
  return p.size() <= of.size() && std::equal(p.begin(), p.end(), of.begin());
}

// Reads until a short read or -1; after a -1 two more reads must fail too.
readout read_failing(const vekunz_api &a, const char *path, const std::vector<uint32_t> &chunks, int *later) {
  readout r;
  r.open = a.open(path, VEKUNZ_DETECT);
  bytes buf;
  for (size_t i = 0; r.open == VEKUNZ_OPEN_OK; i++) {
    uint32_t want = chunks[i % chunks.size()];
    buf.resize(want);
    int n = a.read(buf.data(), want);
    r.lastread = n;
    if (n < 0) {
      buf.resize(100);
      later[0] = a.read(buf.data(), 1);
      later[1] = a.read(buf.data(), 100);
      break;
    }
    r.data.insert(r.data.end(), buf.begin(), buf.begin() + n);
    if (static_cast<uint32_t>(n) < want)
      break;
  }
  r.close = a.close();
  return r;
}

std::vector<handcase> pick(bool bad) {
  std::vector<handcase> v;
  for (handcase &c : hand_cases())
    if (c.bad == bad)
      v.push_back(c);
  return v;
}

// Reads in pieces of chunk until a short read, -1, or more than limit bytes.
readout read_bounded(const vekunz_api &a, const char *path, uint32_t chunk, size_t limit) {
  return read_all(a, path, {chunk}, VEKUNZ_DETECT, limit);
}

class handmade : public ::testing::TestWithParam<handcase> {};
class handmade_good : public handmade {};

TEST_P(handmade, reads_in_any_chunks) {
  const handcase &c = GetParam();
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  uint32_t crc = crc_of(c.out), size = static_cast<uint32_t>(c.out.size());
  for (bool zip : {false, true}) {
    tempfile t(zip ? zip_wrap(c.raw, crc, size) : gzip_wrap(c.raw, crc, size));
    for (const auto &s : schedules) {
      SCOPED_TRACE((zip ? "zip, reads " : "gzip, reads ") + show(s));
      int later[2] = {0, 0};
      readout r = read_failing(a, t.path(), s, later);
      ASSERT_EQ(r.open, VEKUNZ_OPEN_OK);
      if (!c.bad) {
        EXPECT_EQ(r.data, c.out);
        EXPECT_GE(r.lastread, 0);
      } else {
        EXPECT_EQ(r.lastread, -1);
        EXPECT_TRUE(is_prefix(r.data, c.out)) << r.data.size() << " bytes delivered of " << c.out.size();
        EXPECT_EQ(later[0], -1) << "a read after a failure";
        EXPECT_EQ(later[1], -1) << "a read after a failure";
      }
      EXPECT_EQ(r.close, c.close);
    }
  }
}

// Stopping a few bytes short: the close drains and verifies the rest, then reports it unread.
TEST_P(handmade_good, close_drains_the_final_block) {
  const handcase &c = GetParam();
  ASSERT_GE(c.out.size(), 4u);
  vekunz_api a = vekunz_load();
  bytes g = gzip_for(c.raw, c.out);
  tempfile t(g);
  bytes buf(c.out.size());
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  ASSERT_EQ(a.read(buf.data(), static_cast<uint32_t>(c.out.size() - 3)), static_cast<int>(c.out.size() - 3));
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_MORE);
  g[g.size() - 8] ^= 1; // CRC32
  tempfile damaged(g);
  ASSERT_EQ(a.open(damaged.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  ASSERT_EQ(a.read(buf.data(), static_cast<uint32_t>(c.out.size() - 3)), static_cast<int>(c.out.size() - 3));
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_FAILED) << "the final block had begun: its rest is decoded and the trailer checked";
}

auto name_of = [](const auto &test) { return test.param.name; };
INSTANTIATE_TEST_SUITE_P(good, handmade, ::testing::ValuesIn(pick(false)), name_of);
INSTANTIATE_TEST_SUITE_P(bad, handmade, ::testing::ValuesIn(pick(true)), name_of);
INSTANTIATE_TEST_SUITE_P(good, handmade_good, ::testing::ValuesIn(pick(false)), name_of);

// Input that ends inside the data, cut after each byte: 1-byte reads deliver
// exactly the bytes of the codes that are whole, then fail; a larger read
// never delivers more. The close cannot verify: -1 once the final block's
// header is there, before that 6 (the final block never reached) or -1.
TEST(truncated, delivers_only_whole_codes) {
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  std::vector<handcase> cases;
  for (const handcase &c : hand_cases())
    if (!c.bad && c.raw.size() < 400)
      cases.push_back(c);
  for (const handcase &c : lookahead_cases())
    cases.push_back(c);
  ASSERT_GT(cases.size(), 10u);
  for (const handcase &c : cases) {
    bytes g = gzip_for(c.raw, c.out);
    for (size_t cut = 0; cut < c.raw.size(); cut++) {
      SCOPED_TRACE(c.name + " cut after " + std::to_string(cut) + " of " + std::to_string(c.raw.size()));
      tempfile t(bytes(g.begin(), g.begin() + 10 + cut));
      size_t whole = c.whole_before(cut);
      bool ended = c.end_bits <= 8 * cut;
      bool final = c.final_at < 8 * cut;
      readout r = read_bounded(a, t.path(), 1, c.out.size() + 64);
      EXPECT_EQ(r.data.size(), whole);
      EXPECT_TRUE(is_prefix(r.data, c.out));
      EXPECT_EQ(r.lastread, ended ? 0 : -1);
      if (final)
        EXPECT_EQ(r.close, VEKUNZ_CLOSE_FAILED);
      else
        EXPECT_TRUE(r.close == VEKUNZ_CLOSE_FAILED || r.close == VEKUNZ_CLOSE_MORE) << r.close;
      readout big = read_bounded(a, t.path(), 1u << 20, c.out.size() + 64);
      EXPECT_LE(big.data.size(), whole);
      EXPECT_TRUE(is_prefix(big.data, c.out));
      EXPECT_EQ(big.close, r.close);
    }
  }
}

// The containers around the data, each ending exactly where its last record does.
enum class wrapper { gzip, zip_ends_after_directory_signature, zip_descriptor_signed, zip_descriptor_unsigned };

bytes wrap(wrapper w, const handcase &c) {
  uint32_t crc = crc_of(c.out), size = static_cast<uint32_t>(c.out.size());
  switch (w) {
  case wrapper::gzip:
    return gzip_wrap(c.raw, crc, size);
  case wrapper::zip_ends_after_directory_signature: {
    bytes z = zip_wrap(c.raw, crc, size);
    z.resize(z.size() - 42); // the close reads the next record's signature only
    return z;
  }
  case wrapper::zip_descriptor_signed:
    return zip_wrap(c.raw, crc, size, descriptor::with_signature);
  default:
    return zip_wrap(c.raw, crc, size, descriptor::without_signature);
  }
}

class lookahead : public ::testing::TestWithParam<handcase> {};

// The last code's look-ahead takes bytes of the trailer into the bit buffer;
// they must still be read as the trailer, and the look-ahead is no error.
TEST_P(lookahead, last_code_near_the_end_closes_clean) {
  const handcase &c = GetParam();
  vekunz_api a = vekunz_load();
  for (wrapper w : {wrapper::gzip, wrapper::zip_ends_after_directory_signature, wrapper::zip_descriptor_signed,
                    wrapper::zip_descriptor_unsigned}) {
    tempfile t(wrap(w, c));
    for (uint32_t chunk : {1u, 2u, 1u << 20}) {
      SCOPED_TRACE("wrapper " + std::to_string(static_cast<int>(w)) + " chunk " + std::to_string(chunk));
      readout r = read_all(a, t.path(), {chunk});
      EXPECT_EQ(r.data, c.out);
      EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(streams, lookahead, ::testing::ValuesIn(lookahead_cases()), name_of);

} // namespace
