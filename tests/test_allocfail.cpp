// test_allocfail.cpp - every allocation the library makes through a host's calls made to fail in turn: the
// documented result, the bytes before it still the stream's own, nothing held after the close, the next stream whole.
#include <gtest/gtest.h>

#include "allocseam.h"
#include "lzerror.h"
#include "testutil.h"
#include "vekunz.h"

#include <algorithm>

namespace {

struct fixture {
  const char *name;
  bytes data;
  bytes file;
};

void PrintTo(const fixture &f, std::ostream *os) { *os << f.name; }

std::vector<fixture> fixtures() {
  bytes text = text_data(200000); // several dynamic blocks
  bytes small = text_data(3000);
  bytes rnd = random_bytes(70000); // stored blocks
  return {
      {"gzip_dynamic_blocks", text, gzip_of(text)},
      {"gzip_fixed", small, gzip_wrap(deflate_raw(small, 6, Z_FIXED), crc_of(small), 3000)},
      {"gzip_stored", rnd, gzip_of(rnd, 0)},
      {"zip_dynamic_descriptor", small, zip_of(small, 9, descriptor::with_signature)},
  };
}

struct outcome {
  int open = 0;
  int failed_read = 0; // reads before the one that returned -1, or -1 when none failed
  int error = -1;      // lzerror after the failed read
  bytes data;
  int close = 0;
};

// Opens, reads in 4096-byte chunks to the end or a failure, and closes; alloc_first calls VekUnzAlloc first.
outcome stream_once(const char *path, bool alloc_first, int *alloc_result = nullptr) {
  outcome o;
  if (alloc_first) {
    int r = VekUnzAlloc();
    if (alloc_result)
      *alloc_result = r;
  }
  o.open = VekUnzOpen(path, VEKUNZ_DETECT);
  o.failed_read = -1;
  if (o.open == VEKUNZ_OPEN_OK) {
    unsigned char buf[4096];
    for (int i = 0;; i++) {
      int n = VekUnzRead(buf, sizeof buf);
      if (n < 0) {
        o.failed_read = i;
        o.error = lzerror;
        break;
      }
      o.data.insert(o.data.end(), buf, buf + n);
      if (n < static_cast<int>(sizeof buf))
        break;
    }
  }
  o.close = VekUnzClose();
  return o;
}

class allocfail : public ::testing::TestWithParam<fixture> {};

TEST_P(allocfail, each_allocation_failing_gives_the_documented_result_and_leaks_nothing) {
  const fixture &fx = GetParam();
  tempfile t(fx.file);
  ASSERT_EQ(allocseam::live_blocks(), 0u);

  for (bool alloc_first : {false, true}) {
    allocseam::reset();
    outcome clean = stream_once(t.path(), alloc_first);
    ASSERT_EQ(clean.close, VEKUNZ_CLOSE_OK);
    ASSERT_EQ(clean.data, fx.data);
    ASSERT_EQ(allocseam::live_blocks(), 0u);
    unsigned long total = allocseam::calls();
    ASSERT_GT(total, 0u);

    for (unsigned long k = 1; k <= total; k++) {
      allocseam::reset();
      allocseam::fail_at(k);
      int alloc_result = 0;
      outcome o = stream_once(t.path(), alloc_first, &alloc_result);
      SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total << (alloc_first ? ", alloc first" : ""));
      if (k == 1) {
        // The window is the first allocation, made by VekUnzAlloc or else by the open.
        if (alloc_first) {
          EXPECT_EQ(alloc_result, 1);
          EXPECT_EQ(o.open, VEKUNZ_OPEN_OK); // the open tries again and succeeds
          EXPECT_EQ(o.close, VEKUNZ_CLOSE_OK);
          EXPECT_EQ(o.data, fx.data);
        } else {
          EXPECT_EQ(o.open, VEKUNZ_OPEN_NOMEM);
          EXPECT_EQ(o.close, VEKUNZ_CLOSE_FAILED);
        }
      } else {
        EXPECT_EQ(o.open, VEKUNZ_OPEN_OK);
        EXPECT_GE(o.failed_read, 0) << "no read failed";
        EXPECT_EQ(o.error, LZ_E_NOMEM);
        EXPECT_TRUE(o.close == VEKUNZ_CLOSE_FAILED || o.close == VEKUNZ_CLOSE_MORE) << "close " << o.close;
        EXPECT_LE(o.data.size(), fx.data.size());
        EXPECT_TRUE(std::equal(o.data.begin(), o.data.end(), fx.data.begin()));
      }
      EXPECT_EQ(allocseam::live_blocks(), 0u) << "left allocated after the close";

      // Nothing of the failure stays behind for the next stream.
      allocseam::reset();
      outcome next = stream_once(t.path(), false);
      EXPECT_EQ(next.close, VEKUNZ_CLOSE_OK);
      EXPECT_EQ(next.data, fx.data);
      EXPECT_EQ(allocseam::live_blocks(), 0u);
    }
    RecordProperty(alloc_first ? "points_alloc_first" : "points", static_cast<int>(total));
  }
}

INSTANTIATE_TEST_SUITE_P(fixtures, allocfail, ::testing::ValuesIn(fixtures()),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
