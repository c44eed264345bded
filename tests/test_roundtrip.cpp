// test_roundtrip.cpp - zlib-made gzip and zip files read back through the loaded library in chunks of many sizes.
#include <gtest/gtest.h>

#include "host.h"

namespace {

struct roundtrip_case {
  const char *name;
  size_t size;
  int kind; // 0 text, 1 random
  int level;
};

// At level 0 the 100000 bytes need more than one stored block, since a block's 16-bit length
// allows at most 65535.
const roundtrip_case cases[] = {
    {"empty", 0, 0, 6},        {"one_byte", 1, 0, 6},     {"text_stored", 100000, 0, 0},
    {"text_l1", 300000, 0, 1}, {"text_l9", 300000, 0, 9}, {"random_l6", 200000, 1, 6},
};

class roundtrip : public ::testing::TestWithParam<roundtrip_case> {};

TEST_P(roundtrip, gzip_and_zip_in_any_chunks) {
  const auto &c = GetParam();
  vekunz_api a = vekunz_load();
  // Stops the test here, because the reads below call through the loaded pointers.
  ASSERT_NE(a.open, nullptr) << dlerror();
  bytes d = c.kind ? random_bytes(c.size) : text_data(c.size);
  for (bool zip : {false, true}) {
    tempfile t(zip ? zip_of(d, c.level) : gzip_of(d, c.level));
    // The same file is read again from its start for each chunk size; 1 MiB exceeds the largest
    // case, 300000 bytes, so one request can cover all the data.
    for (uint32_t chunk : {1u, 5u, 4096u, 1u << 20}) {
      readout r = read_all(a, t.path(), {chunk});
      EXPECT_EQ(r.open, VEKUNZ_OPEN_OK);
      EXPECT_EQ(r.data, d) << (zip ? "zip" : "gzip") << " chunk " << chunk;
      EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK) << (zip ? "zip" : "gzip") << " chunk " << chunk;
    }
  }
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(zlib_made, roundtrip, ::testing::ValuesIn(cases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
