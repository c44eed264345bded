// test_close.cpp - the close results 0, -1, 5 and 6 through the loaded library, after reads of every pattern.
#include <gtest/gtest.h>

#include "closecases.h"
#include "host.h"

namespace {

class closes : public ::testing::TestWithParam<close_case> {};

TEST_P(closes, give_their_result) {
  const close_case &c = GetParam();
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  tempfile t(c.make());
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  bytes buf(4096);
  if (c.readlen == READ_ALL) {
    while (a.read(buf.data(), 4096) == 4096) {
    }
  } else if (c.readlen != NO_READ) {
    bytes big(static_cast<size_t>(c.readlen) + 1);
    EXPECT_EQ(a.read(big.data(), static_cast<uint32_t>(c.readlen)), c.readlen);
  }
  EXPECT_EQ(a.close(), c.result);
  EXPECT_EQ(a.read(buf.data(), 10), -1) << "no stream after a close";
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK) << "no file after a close";
}

INSTANTIATE_TEST_SUITE_P(cases, closes, ::testing::ValuesIn(close_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// A final block begun and left partly unread is drained: the drained bytes count in the CRC and the length,
// so the close still tells intact from corrupt data.
struct drain_case {
  unsigned left; // bytes the host leaves unread
  int intact;    // close of the intact file
  int corrupt;   // close with the recorded CRC changed
};

const drain_case drain_cases[] = {
    {0, VEKUNZ_CLOSE_OK, VEKUNZ_CLOSE_FAILED},
    {1, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_FAILED},
    {5, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_FAILED},
    {16, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_FAILED},
    {17, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_FAILED},
    {20, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_FAILED},
    {999, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_FAILED},
    {1000, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_MORE}, // the final block not begun: nothing is verified
    {4500, VEKUNZ_CLOSE_MORE, VEKUNZ_CLOSE_MORE},
};

class drains : public ::testing::TestWithParam<drain_case> {};

TEST_P(drains, verify_what_the_host_left) {
  vekunz_api a = vekunz_load();
  const bytes d = text_data(5000);
  const unsigned left = GetParam().left;
  bytes g = gzip_stored(d, 4000); // the final block holds the last 1000 bytes
  bytes bad = flipped(g, -8, 0x40);
  char buf[5000];
  for (const bytes *file : {&g, &bad}) {
    tempfile t(*file);
    ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    ASSERT_EQ(a.read(buf, 5000 - left), static_cast<int>(5000 - left));
    EXPECT_EQ(a.close(), file == &g ? GetParam().intact : GetParam().corrupt) << left << " left";
  }
}

INSTANTIATE_TEST_SUITE_P(left, drains, ::testing::ValuesIn(drain_cases),
                         [](const auto &test) { return "left" + std::to_string(test.param.left); });

} // namespace
