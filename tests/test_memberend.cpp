// test_memberend.cpp - where the close says a gzip member ended in its input: just after the trailer it verified,
// whatever the library read ahead and however the reads of the file came; none after any other close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "inputseam.h"
#include "private.h"
#include "state.h"
#include "stream.h"

namespace {

// content served to the library in reads of at most cap bytes, through a descriptor of /dev/null.
class servedfile {
public:
  servedfile(const bytes &content, size_t cap) : data_(content), cap_(cap) {
    f_ = std::fopen("/dev/null", "rb");
    if (!f_)
      std::abort();
    inputseam::serve(fileno(f_), [this](unsigned char *buf, size_t n) {
      size_t k = std::min({n, cap_, data_.size() - pos_});
      std::copy(data_.begin() + static_cast<long>(pos_), data_.begin() + static_cast<long>(pos_ + k), buf);
      pos_ += k;
      return static_cast<ssize_t>(k);
    });
  }
  ~servedfile() {
    inputseam::serve(fileno(f_), nullptr);
    std::fclose(f_);
  }
  servedfile(const servedfile &) = delete;
  servedfile &operator=(const servedfile &) = delete;
  std::FILE *f() const { return f_; }

private:
  bytes data_;
  size_t cap_, pos_ = 0;
  std::FILE *f_;
};

// Reads the stream to its end in reads of 'chunk' bytes, then closes it: the close's result.
int read_and_close(std::FILE *f, int ztype, unsigned chunk) {
  EXPECT_EQ(unzopen(f, ztype), 0);
  EXPECT_EQ(vekunz_memberend(), -1);
  std::vector<char> buf(chunk);
  while (unzread(buf.data(), chunk) == static_cast<int>(chunk)) {
  }
  return unzclose();
}

const bytes junk = {'j', 'u', 'n', 'k'};

bytes cut(bytes b, size_t size) {
  b.resize(size);
  return b;
}

TEST(memberend, is_just_after_the_trailer) {
  bytes d = text_data(70000);
  // Ends of the data at every bit position of a byte, with whole bytes of lookahead or none.
  std::vector<bytes> members = {
      gzip_of(d),  gzip_of(d, 0),  gzip_of(d, 1),
      gzip_of({}), gzip_of({'a'}), gzip_wrap(stored_raw(d, 1000), crc_of(d), static_cast<uint32_t>(d.size()))};
  for (const bytes &m : members)
    for (size_t cap : {1, 7, 4096, 1 << 20})
      for (unsigned chunk : {1u, 65536u}) {
        SCOPED_TRACE(std::to_string(m.size()) + " bytes, reads of " + std::to_string(cap) + " and " +
                     std::to_string(chunk));
        servedfile f(with(with(m, junk), m), cap);
        EXPECT_EQ(read_and_close(f.f(), ZT_GZIP, chunk), 0);
        EXPECT_EQ(vekunz_memberend(), static_cast<int64_t>(m.size()));
      }
}

TEST(memberend, none_after_another_close) {
  bytes d = text_data(5000), g = gzip_of(d);
  struct how {
    const char *name;
    bytes content;
    int ztype;
    int close;
  };
  bytes bad = g;
  bad[bad.size() - 8] ^= 1; // the CRC-32
  for (const how &h : {how{"crc", bad, ZT_GZIP, -1}, how{"cut_in_data", cut(g, g.size() - 20), ZT_GZIP, -1},
                       how{"cut_in_trailer", cut(g, g.size() - 2), ZT_GZIP, -1}, how{"zip", zip_of(d), ZT_ZIP, 0}}) {
    SCOPED_TRACE(h.name);
    servedfile f(h.content, 4096);
    EXPECT_EQ(read_and_close(f.f(), h.ztype, 65536), h.close);
    EXPECT_EQ(vekunz_memberend(), -1);
  }
}

// A trailer the input ends inside verifies only where the missing bytes, read as 0xFF, match: a length of 4 GiB
// or more, which stands here for the data delivered.
TEST(memberend, none_for_a_trailer_cut_short) {
  bytes d = text_data(5000), g = gzip_of(d);
  g[g.size() - 1] = 0xFF;
  servedfile f(cut(g, g.size() - 1), 4096);
  ASSERT_EQ(unzopen(f.f(), ZT_GZIP), 0);
  std::vector<char> buf(65536);
  EXPECT_EQ(unzread(buf.data(), 65536), 5000);
  outsiz |= 0xFF000000u;
  EXPECT_EQ(unzclose(), 0);
  EXPECT_EQ(vekunz_memberend(), -1);
}

} // namespace
