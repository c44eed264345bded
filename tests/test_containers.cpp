// test_containers.cpp - container headers, stored blocks, chunk sizes and cut files through the loaded library.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "headercases.h"
#include "host.h"
#include "storedcases.h"

namespace {

// Every header of the table as a host meets it: the first read, the data and the close.
class headers : public ::testing::TestWithParam<header_case> {};

TEST_P(headers, accepted_or_refused) {
  const header_case &c = GetParam();
  vekunz_api a = vekunz_load();
  tempfile t(c.file);
  readout r = read_all(a, t.path(), {4096}, c.ztype);
  EXPECT_EQ(r.open, VEKUNZ_OPEN_OK);
  EXPECT_EQ(r.lastread, c.lib.read);
  EXPECT_EQ(r.data, c.lib.read > 0 ? hc_data() : bytes{});
  EXPECT_EQ(r.close, c.lib.close);
}

INSTANTIATE_TEST_SUITE_P(cases, headers, ::testing::ValuesIn(header_cases()),
                         [](const auto &test) { return test.param.name; });

TEST(methods, a_stored_zip_member_fails_every_read) {
  vekunz_api a = vekunz_load();
  const bytes d = hc_data();
  tempfile t(with(zip_local(d, crc_of(d), 1000, 0, 0), zip_central_stub()));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  char buf[100];
  EXPECT_EQ(a.read(buf, 100), -1);
  EXPECT_EQ(a.read(buf, 100), -1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_MORE) << "the final block was never reached";
}

class stored : public ::testing::TestWithParam<stored_case> {};

const std::vector<std::vector<uint32_t>> chunkings = {{1}, {5}, {4096}, {1u << 20}, {0, 1, 5, 4096, 1u << 20}, {7, 0}};

TEST_P(stored, reads_of_any_size_give_the_same_bytes) {
  const stored_case &c = GetParam();
  vekunz_api a = vekunz_load();
  for (bool zip : {false, true}) {
    uint32_t crc = crc_of(c.data), size = static_cast<uint32_t>(c.data.size());
    bytes file = zip ? zip_wrap(c.raw, crc, size) : gzip_wrap(c.raw, crc, size);
    if (c.end == CUT) // the file ends with the stream
      file = zip ? zip_local(c.raw, crc, size, 0) : with(gzip_start(0), c.raw);
    tempfile t(file);
    for (const auto &chunks : chunkings) {
      readout r = read_all(a, t.path(), chunks);
      SCOPED_TRACE(std::string(zip ? "zip" : "gzip") + " chunks from " + std::to_string(chunks[0]));
      if (c.end == WHOLE) {
        EXPECT_TRUE(r.data == c.data) << r.data.size() << " bytes of " << c.data.size();
      } else { // what a failed read had decoded is not delivered
        EXPECT_LE(r.data.size(), c.data.size());
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), c.data.begin()));
      }
      EXPECT_EQ(r.lastread == -1, c.end != WHOLE);
      EXPECT_EQ(r.close, c.end == WHOLE ? VEKUNZ_CLOSE_OK : VEKUNZ_CLOSE_FAILED);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, stored, ::testing::ValuesIn(stored_cases()),
                         [](const auto &test) { return test.param.name; });

TEST(stored_large, tens_of_mib_read_back_exactly) {
  vekunz_api a = vekunz_load();
  const bytes d = random_bytes(24u << 20, 11);
  tempfile t(gzip_wrap(deflate_raw(d, 0), crc_of(d), static_cast<uint32_t>(d.size())));
  EXPECT_EQ(a.origsize(t.path()), d.size());
  for (const std::vector<uint32_t> &chunks : {std::vector<uint32_t>{1u << 20}, {4093}, {0, 1, 5, 4096, 1u << 20}}) {
    readout r = read_all(a, t.path(), chunks);
    EXPECT_TRUE(r.data == d) << "chunks from " << chunks[0];
    EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
  }
}

// A file cut anywhere: the bytes delivered are a prefix of the data that the file still holds, a cut
// inside the data fails a read, and no cut closes with 0.
class cut_files : public ::testing::TestWithParam<bool> {};

TEST_P(cut_files, deliver_no_byte_the_file_lacks) {
  vekunz_api a = vekunz_load();
  const bytes d = text_data(40);
  const bytes raw = stored_raw(d, 16);
  const bytes full =
      GetParam() ? with(zip_local(raw, crc_of(d), 40, 0), zip_central_stub()) : gzip_wrap(raw, crc_of(d), 40);
  const size_t start = GetParam() ? 35 : 10; // where the DEFLATE data begins
  // Up to the end of the gzip trailer, or of the signature after the zip member.
  const size_t end = GetParam() ? start + raw.size() + 4 : full.size();
  for (size_t cut = 0; cut < end; cut++) {
    tempfile t(bytes(full.begin(), full.begin() + static_cast<long>(cut)));
    for (uint32_t chunk : {1u, 3u, 4096u}) {
      readout r = read_all(a, t.path(), {chunk});
      SCOPED_TRACE("cut " + std::to_string(cut) + " chunk " + std::to_string(chunk));
      size_t datain = 0; // data bytes that the cut file holds
      for (size_t b = 0, at = start + 5; b < 3; b++, at += 21)
        if (cut > at)
          datain += std::min<size_t>(cut - at, b < 2 ? 16 : 8);
      EXPECT_LE(r.data.size(), datain);
      EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), d.begin()));
      if (cut < start + raw.size()) {
        EXPECT_EQ(r.lastread, -1);
      }
      EXPECT_NE(r.close, VEKUNZ_CLOSE_OK);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(containers, cut_files, ::testing::Bool(),
                         [](const auto &test) { return test.param ? "zip" : "gzip"; });

TEST(cut_files, a_read_after_a_failed_read_fails_again) {
  vekunz_api a = vekunz_load();
  const bytes d = text_data(100);
  bytes g = gzip_stored(d);
  g.resize(10 + 5 + 50); // header, LEN and NLEN, half the data
  tempfile t(g);
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  char buf[200];
  EXPECT_EQ(a.read(buf, 40), 40);
  EXPECT_EQ(a.read(buf, 40), -1);
  EXPECT_EQ(a.read(buf, 40), -1);
  EXPECT_EQ(a.read(buf, 0), -1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_FAILED);
}

} // namespace
