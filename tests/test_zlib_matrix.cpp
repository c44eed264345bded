// test_zlib_matrix.cpp - zlib-compressed data of many kinds and settings read back through the loaded library in reads
// of many sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "host.h"

namespace {

// A binary file of the system (its first bytes), or random bytes where none is found.
bytes system_binary(size_t n) {
  // The candidates are tried in order, so what the data holds depends on the machine. A test that
  // uses it may compare only with these same bytes, not with fixed values.
  for (const char *p : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                        "/usr/bin/cmake", "/bin/bash"}) {
    std::ifstream f(p, std::ios::binary);
    bytes d(n);
    // The read fails both for a file that did not open and for one shorter than n, so a short file
    // is passed over and not returned half filled.
    if (f.read(reinterpret_cast<char *>(d.data()), static_cast<std::streamsize>(n)))
      return d;
  }
  return random_bytes(n, 99);
}

// The byte at position i is unit[i % unit.size()], so the last period may be cut: 100000 bytes of
// "xyz" end in 'x', as 99999 % 3 is 0. The unit must not be empty unless n is 0.
bytes repeated(size_t n, const std::string &unit) {
  bytes d;
  while (d.size() < n)
    d.push_back(static_cast<unsigned char>(unit[d.size() % unit.size()]));
  return d;
}

struct dataset {
  const char *name;
  bytes data;
};

// Built at the first call and then shared by the tests of all settings, so the data is generated
// once per process.
const std::vector<dataset> &small_sets() {
  static const std::vector<dataset> v = {
      {"empty", {}},
      {"one_byte", {'q'}},
      {"few_bytes", {'a', 'b', 'a', 'b', 'a', 'b', 'x'}},
      {"text_3k", text_data(3000)},
      {"text_200k", text_data(200000)},
      {"binary_300k", system_binary(300000)},
      {"random_100k", random_bytes(100000, 5)},
      {"one_byte_repeated", repeated(256 * 1024, "a")},
      {"short_period", repeated(100000, "xyz")},
      {"records_300k", record_data(300000)},
  };
  return v;
}

// The wbits are positive here; deflate_raw negates them to ask zlib for raw data. The window is
// 2^wbits bytes: 512 for 9, 32768 for 15.
struct setting {
  const char *name;
  int level, strategy, wbits, memlevel;
};

const setting settings[] = {
    {"level0", 0, Z_DEFAULT_STRATEGY, 15, 8},
    {"level1", 1, Z_DEFAULT_STRATEGY, 15, 8},
    {"level2", 2, Z_DEFAULT_STRATEGY, 15, 8},
    {"level3", 3, Z_DEFAULT_STRATEGY, 15, 8},
    {"level4", 4, Z_DEFAULT_STRATEGY, 15, 8},
    {"level5", 5, Z_DEFAULT_STRATEGY, 15, 8},
    {"level6", 6, Z_DEFAULT_STRATEGY, 15, 8},
    {"level7", 7, Z_DEFAULT_STRATEGY, 15, 8},
    {"level8", 8, Z_DEFAULT_STRATEGY, 15, 8},
    {"level9", 9, Z_DEFAULT_STRATEGY, 15, 8},
    {"filtered", 6, Z_FILTERED, 15, 8},
    {"huffman_only", 6, Z_HUFFMAN_ONLY, 15, 8},
    {"rle", 6, Z_RLE, 15, 8},
    {"fixed", 6, Z_FIXED, 15, 8},
    {"fixed_level9", 9, Z_FIXED, 15, 8},
    {"memlevel1", 6, Z_DEFAULT_STRATEGY, 15, 1},
    {"memlevel9", 9, Z_DEFAULT_STRATEGY, 15, 9},
    {"wbits9", 6, Z_DEFAULT_STRATEGY, 9, 8},
    {"wbits10", 6, Z_DEFAULT_STRATEGY, 10, 8},
    {"wbits11", 6, Z_DEFAULT_STRATEGY, 11, 8},
    {"wbits12", 9, Z_DEFAULT_STRATEGY, 12, 8},
    {"wbits13", 6, Z_DEFAULT_STRATEGY, 13, 8},
    {"wbits14", 6, Z_DEFAULT_STRATEGY, 14, 8},
};

// Read sizes of a seeded mix, small ones frequent.
std::vector<uint32_t> mixed_reads(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v;
  for (int i = 0; i < 97; i++) {
    unsigned k = rng() % 4;
    // The four ranges are 1 to 4, 1 to 300, 1 to 40000 and 1 to 200000, each picked about a
    // quarter of the time. The 1 + keeps a read of 0 bytes out of the list.
    v.push_back(k == 0 ? 1 + rng() % 4 : k == 1 ? 1 + rng() % 300 : k == 2 ? 1 + rng() % 40000 : 1 + rng() % 200000);
  }
  return v;
}

// The checksum and size are those of the plain data d, while raw is what the container carries.
bytes wrap(const bytes &d, const bytes &raw, bool zip) {
  uint32_t crc = crc_of(d), size = static_cast<uint32_t>(d.size());
  return zip ? zip_wrap(raw, crc, size) : gzip_wrap(raw, crc, size);
}

// Reads all but the last few bytes, then closes.
int close_short(const vekunz_api &a, const char *path, size_t size, size_t left) {
  bytes buf(size);
  if (a.open(path, VEKUNZ_DETECT) != VEKUNZ_OPEN_OK)
    return 100;
  // The subtraction is unsigned, so left must not exceed size.
  uint32_t want = static_cast<uint32_t>(size - left);
  int n = a.read(buf.data(), want);
  int c = a.close();
  // The close's code counts only when the read gave all it was asked for. Otherwise the result
  // tells where it went wrong: 100 for the open, 200 + n for a read that returned n.
  return n == static_cast<int>(want) ? c : 200 + n;
}

class zlib_settings : public ::testing::TestWithParam<setting> {};

TEST_P(zlib_settings, every_kind_of_data_round_trips) {
  const setting &s = GetParam();
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  for (const dataset &ds : small_sets()) {
    // Compressed once for each data set; both containers then hold the same raw data.
    bytes raw = deflate_raw(ds.data, s.level, s.strategy, s.wbits, s.memlevel);
    for (bool zip : {false, true}) {
      tempfile t(wrap(ds.data, raw, zip));
      // The braces around 32768 make a list of one read size; parentheses would make 32768 zeros.
      for (const auto &reads : {mixed_reads(static_cast<uint32_t>(ds.data.size())), std::vector<uint32_t>{32768}}) {
        SCOPED_TRACE(std::string(ds.name) + (zip ? " zip" : " gzip") + " reads from " + std::to_string(reads[0]));
        readout r = read_all(a, t.path(), reads);
        EXPECT_EQ(r.data.size(), ds.data.size());
        // A plain true or false keeps a mismatch from printing both buffers; the size check above
        // gives the numbers.
        EXPECT_TRUE(r.data == ds.data);
        EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
      }
      // Leaves out the empty and one-byte sets, where size - 3 would wrap. The seven-byte set
      // reads 4 bytes and closes.
      if (ds.data.size() > 3) {
        EXPECT_EQ(close_short(a, t.path(), ds.data.size(), 3), 6) << ds.name << (zip ? " zip" : " gzip");
      }
    }
  }
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(zlib, zlib_settings, ::testing::ValuesIn(settings),
                         [](const auto &test) { return std::string(test.param.name); });

struct chunking {
  const char *name;
  std::vector<uint32_t> reads;
};

// A read of 1 << 20 asks for a whole 1 MiB set at once, while 300001 does not divide it: after
// three such reads 148573 bytes are left.
const chunking chunkings[] = {
    {"reads_1", {1}},           {"reads_2", {2}},
    {"reads_3", {3}},           {"reads_7", {7}},
    {"reads_258", {258}},       {"reads_4096", {4096}},
    {"reads_32768", {32768}},   {"reads_1MiB", {1u << 20}},
    {"reads_300001", {300001}}, {"reads_mixed", mixed_reads(42)},
};

const std::vector<dataset> &large_sets() {
  static const std::vector<dataset> v = {
      {"text_3MiB", text_data(3 << 20)},
      {"binary_1MiB", system_binary(1 << 20)},
      {"random_512k", random_bytes(512 * 1024, 11)},
      {"one_byte_repeated_1MiB", repeated(1 << 20, "z")},
      {"records_1MiB", record_data(1 << 20)},
  };
  return v;
}

class zlib_chunks : public ::testing::TestWithParam<chunking> {};

TEST_P(zlib_chunks, large_data_in_reads_of_one_size) {
  const chunking &c = GetParam();
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  for (const dataset &ds : large_sets()) {
    bytes raw = deflate_raw(ds.data, 6);
    for (bool zip : {false, true}) {
      // The std::string makes this compare characters; two const char pointers would compare
      // addresses.
      if (zip && ds.name != std::string("binary_1MiB"))
        continue; // the container does not change how the data is read; one zip suffices
      tempfile t(wrap(ds.data, raw, zip));
      readout r = read_all(a, t.path(), c.reads);
      EXPECT_TRUE(r.data == ds.data) << ds.name << (zip ? " zip" : " gzip") << ": " << r.data.size() << " bytes";
      EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK) << ds.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(zlib, zlib_chunks, ::testing::ValuesIn(chunkings),
                         [](const auto &test) { return std::string(test.param.name); });

// Stopping early within the final block: the close decodes the rest and
// checks the trailer, so a damaged trailer shows although the host stopped.
TEST(zlib_stop_early, final_block_is_verified_at_close) {
  vekunz_api a = vekunz_load();
  bytes d = text_data(5000); // one block at every setting
  for (const setting &s : settings) {
    bytes raw = deflate_raw(d, s.level, s.strategy, s.wbits, s.memlevel);
    // Each value is far below the 5000 bytes of d, so the shortest read still takes 4900.
    for (size_t left : {1u, 3u, 16u, 17u, 100u}) {
      SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(left) + " bytes left");
      bytes g = wrap(d, raw, false);
      tempfile intact(g);
      // The undamaged file is the control: stopping early gives this code, so a failure below
      // comes from the changed bit.
      EXPECT_EQ(close_short(a, intact.path(), d.size(), left), VEKUNZ_CLOSE_MORE);
      bytes crc = g, isize = g;
      // A gzip file ends in the CRC-32 and the length, four bytes each, low byte first. This
      // changes the third byte of the CRC, and the next line the second byte of the length: 5000
      // (0x1388) becomes 4744 (0x1288).
      crc[g.size() - 6] ^= 0x40;
      isize[g.size() - 3] ^= 0x01;
      tempfile bad_crc(crc), bad_size(isize);
      EXPECT_EQ(close_short(a, bad_crc.path(), d.size(), left), VEKUNZ_CLOSE_FAILED);
      EXPECT_EQ(close_short(a, bad_size.path(), d.size(), left), VEKUNZ_CLOSE_FAILED);
      // Made without a data descriptor, so the local header is where the checksum stands.
      bytes z = wrap(d, raw, true);
      z[14] ^= 0x08; // the CRC-32 of the local header
      tempfile bad_zip(z);
      EXPECT_EQ(close_short(a, bad_zip.path(), d.size(), left), VEKUNZ_CLOSE_FAILED);
    }
  }
}

} // namespace
