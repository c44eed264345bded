// test_input.cpp - the stream over an input file whose reads fail: interrupted reads resumed, read errors ending it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/types.h>

#include "allocseam.h"
#include "fixtures.h"
#include "lzerror.h"
#include "state.h"
#include "stream.h"

namespace {

// A file whose reads fail with errno err when they reach byte failat: times
// reads fail there (interrupted reads), or every one does (times < 0).
class failingfile {
public:
  failingfile(const bytes &content, size_t failat, int err, int times)
      : data_(content), failat_(failat), err_(err), times_(times) {
    cookie_io_functions_t io = {};
    io.read = [](void *c, char *buf, size_t n) -> ssize_t { return static_cast<failingfile *>(c)->read(buf, n); };
    f_ = fopencookie(this, "rb", io);
    if (!f_)
      std::abort();
    std::setvbuf(f_, nullptr, _IONBF, 0); // as the library's open leaves its files
  }
  ~failingfile() { std::fclose(f_); }
  failingfile(const failingfile &) = delete;
  failingfile &operator=(const failingfile &) = delete;
  std::FILE *f() const { return f_; }
  int failures() const { return failures_; }

private:
  ssize_t read(char *buf, size_t n) {
    if (pos_ == failat_ && times_ != 0) {
      if (times_ > 0)
        times_--;
      failures_++;
      errno = err_;
      return -1;
    }
    size_t end = pos_ < failat_ ? failat_ : data_.size(); // each read stops at the failure
    if (end > data_.size())
      end = data_.size();
    size_t m = end - pos_ < n ? end - pos_ : n;
    std::copy(data_.begin() + static_cast<long>(pos_), data_.begin() + static_cast<long>(pos_ + m), buf);
    pos_ += m;
    return static_cast<ssize_t>(m);
  }
  bytes data_;
  size_t pos_ = 0;
  size_t failat_;
  int err_;
  int times_;
  int failures_ = 0;
  std::FILE *f_;
};

struct outcome {
  bytes data;
  int lastread = 0;
  int later = 0; // a read after the last one
  int readerr = 0;
  int close = 0;
  int closeerr = 0;
};

// Streams the file through the library in reads of chunk bytes until a short read or -1, and closes.
outcome stream(std::FILE *f, unsigned chunk) {
  outcome o;
  EXPECT_EQ(unzopen(f, 0), 0);
  bytes buf(chunk);
  for (;;) {
    int n = unzread(reinterpret_cast<char *>(buf.data()), chunk);
    o.lastread = n;
    if (n < 0)
      break;
    o.data.insert(o.data.end(), buf.begin(), buf.begin() + n);
    if (static_cast<unsigned>(n) < chunk)
      break;
  }
  o.readerr = lzerror;
  o.later = unzread(reinterpret_cast<char *>(buf.data()), chunk);
  o.close = unzclose();
  o.closeerr = lzerror;
  return o;
}

struct inputcase {
  std::string name;
  bytes file;
  bytes data;
  size_t used; // the bytes of the file that a whole verified stream reads
};

void PrintTo(const inputcase &c, std::ostream *os) { *os << c.name; }

std::vector<inputcase> inputcases() {
  bytes text = text_data(3000), big = with(random_bytes(40000, 4), text_data(50000));
  bytes zip = with(zip_member(descriptor::with_signature, text), zip_central_stub());
  return {
      {"gzip_dynamic", gzip_of(text), text, gzip_of(text).size()},
      {"gzip_stored_and_fixed", gzip_of(big, 1), big, gzip_of(big, 1).size()},
      {"zip_descriptor", zip, text, zip.size() - 42}, // the close reads the next record's signature only
  };
}

bool is_prefix(const bytes &p, const bytes &of) {
  return p.size() <= of.size() && std::equal(p.begin(), p.end(), of.begin());
}

class input : public ::testing::TestWithParam<inputcase> {
protected:
  void TearDown() override { EXPECT_EQ(allocseam::live_blocks(), 0u) << "the library still holds memory"; }
};

// The offsets where a read fails: every one for a small file; for a large one the
// first bytes, those around each refill (around some 200 of them, spread over the
// file, where a small input buffer makes many) and the last ones.
std::vector<size_t> failpoints(const inputcase &c) {
  const size_t stride = c.file.size() / INBUFSIZ / 200 + 1;
  std::vector<size_t> v;
  for (size_t at = 0; at <= c.file.size(); at++) {
    size_t in = at % INBUFSIZ;
    bool refill = (in <= 1 || in == INBUFSIZ - 1) && (at / INBUFSIZ) % stride == 0;
    if (c.file.size() < 4000 || at < 100 || refill || at + 100 > c.file.size())
      v.push_back(at);
  }
  return v;
}

// An interrupted read takes nothing away: the stream is the same as without it.
TEST_P(input, interrupted_reads_are_resumed) {
  const inputcase &c = GetParam();
  for (size_t at : failpoints(c))
    for (int times : {1, 3})
      for (unsigned chunk : {1u, 4096u}) {
        SCOPED_TRACE("interrupted " + std::to_string(times) + "x at " + std::to_string(at) + ", reads of " +
                     std::to_string(chunk));
        failingfile f(c.file, at, EINTR, times);
        outcome o = stream(f.f(), chunk);
        EXPECT_EQ(o.data, c.data);
        EXPECT_GE(o.lastread, 0);
        EXPECT_EQ(o.close, 0);
        if (at < c.used) {
          EXPECT_EQ(f.failures(), times) << "every interruption is met";
        }
        if (::testing::Test::HasFailure())
          return;
      }
}

// A read error ends the stream as a failure of its own, where it happens: no
// byte is made up for what could not be read, no read after it succeeds, and
// the close does not verify. An error past everything the stream reads changes nothing.
TEST_P(input, read_errors_fail_the_stream) {
  const inputcase &c = GetParam();
  for (size_t at : failpoints(c))
    for (unsigned chunk : {1u, 4096u}) {
      SCOPED_TRACE("read error at " + std::to_string(at) + ", reads of " + std::to_string(chunk));
      failingfile f(c.file, at, EIO, -1);
      outcome o = stream(f.f(), chunk);
      if (at >= c.used) {
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(o.close, 0);
      } else {
        EXPECT_TRUE(is_prefix(o.data, c.data)) << o.data.size() << " bytes delivered";
        if (o.lastread < 0) {
          EXPECT_EQ(o.readerr, LZ_E_INTERNAL) << "the failed read is a read error, not bad data";
          EXPECT_EQ(o.later, -1) << "no read after a read error succeeds";
          EXPECT_TRUE(o.close == -1 || o.close == 6) << o.close;
        } else {
          EXPECT_EQ(o.data, c.data) << "a stream that ends has all its bytes";
          EXPECT_EQ(o.close, -1);
          EXPECT_EQ(o.closeerr, LZ_E_INTERNAL) << "the trailer could not be read; it is no mismatch";
        }
      }
      if (::testing::Test::HasFailure())
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(files, input, ::testing::ValuesIn(inputcases()),
                         [](const auto &test) { return test.param.name; });

} // namespace
