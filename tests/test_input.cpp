// test_input.cpp - the stream over input that comes in pieces: reads that give a few bytes, interrupted reads
// resumed, read errors ending it, and pipes and sockets whose writer pauses.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "allocseam.h"
#include "fixtures.h"
#include "inputseam.h"
#include "lzerror.h"
#include "state.h"
#include "stream.h"

namespace {

// A file whose reads fail with errno err when they reach byte failat: times
// reads fail there (interrupted reads), or every one does (times < 0). Its
// descriptor is one of /dev/null, whose reads by the library the test serves.
class failingfile {
public:
  failingfile(const bytes &content, size_t failat, int err, int times)
      : data_(content), failat_(failat), err_(err), times_(times) {
    f_ = std::fopen("/dev/null", "rb");
    if (!f_)
      std::abort();
    inputseam::serve(fileno(f_), [this](unsigned char *buf, size_t n) { return read(buf, n); });
  }
  ~failingfile() {
    inputseam::serve(fileno(f_), nullptr);
    std::fclose(f_);
  }
  failingfile(const failingfile &) = delete;
  failingfile &operator=(const failingfile &) = delete;
  std::FILE *f() const { return f_; }
  int failures() const { return failures_; }
  // From now on each read gives at most the next of caps bytes, the list cycled.
  void limit_reads(std::vector<size_t> caps) { caps_ = std::move(caps); }

private:
  ssize_t read(unsigned char *buf, size_t n) {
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
    if (!caps_.empty()) {
      size_t cap = caps_[reads_++ % caps_.size()];
      if (cap < n)
        n = cap;
    }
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
  std::vector<size_t> caps_;
  size_t reads_ = 0;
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
  EXPECT_EQ(unzopen(f, VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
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

// A file that gives a few bytes at a time, as a pipe or a socket may: each refill takes what one read gives,
// and the stream is the same as from a file read whole.
TEST_P(input, reads_that_give_a_few_bytes_change_nothing) {
  const inputcase &c = GetParam();
  const std::vector<std::vector<size_t>> capsets = {{1}, {1, 2, 3, 5, 8, 13, 21}, {INBUFSIZ - 1, 1}, {7, 4000}};
  for (const auto &caps : capsets)
    for (unsigned chunk : {1u, 4096u}) {
      SCOPED_TRACE("reads of at most " + std::to_string(caps[0]) + ", " + std::to_string(caps.back()) + " ... bytes, " +
                   std::to_string(chunk) + " bytes read at a time");
      failingfile f(c.file, SIZE_MAX, 0, 0);
      f.limit_reads(caps);
      outcome o = stream(f.f(), chunk);
      EXPECT_EQ(o.data, c.data);
      EXPECT_GE(o.lastread, 0);
      EXPECT_EQ(o.close, VEKUNZ_CLOSE_OK);
      if (::testing::Test::HasFailure())
        return;
    }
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
        EXPECT_EQ(o.close, VEKUNZ_CLOSE_OK);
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
        EXPECT_EQ(o.close, VEKUNZ_CLOSE_OK);
      } else {
        EXPECT_TRUE(is_prefix(o.data, c.data)) << o.data.size() << " bytes delivered";
        if (o.lastread < 0) {
          EXPECT_EQ(o.readerr, LZ_E_INTERNAL) << "the failed read is a read error, not bad data";
          EXPECT_EQ(o.later, -1) << "no read after a read error succeeds";
          EXPECT_TRUE(o.close == VEKUNZ_CLOSE_FAILED || o.close == VEKUNZ_CLOSE_MORE) << o.close;
        } else {
          EXPECT_EQ(o.data, c.data) << "a stream that ends has all its bytes";
          EXPECT_EQ(o.close, VEKUNZ_CLOSE_FAILED);
          EXPECT_EQ(o.closeerr, LZ_E_INTERNAL) << "the trailer could not be read; it is no mismatch";
        }
      }
      if (::testing::Test::HasFailure())
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(files, input, ::testing::ValuesIn(inputcases()),
                         [](const auto &test) { return test.param.name; });

// A pipe or a socket whose writer has sent a gzip header and a sync-flushed block, then waits for the reader
// to get those bytes before it sends the rest. Reads are served with what has arrived: the writer's pause ends
// only after the reads of what it sent. Should a read wait for more, the writer's end is closed after a
// minute, so that the input ends there and the test fails instead of hanging.
struct connection {
  const char *name;
  int (*make)(int fds[2]); // fds[0] the reader's end, fds[1] the writer's
};

const connection connections[] = {
    {"pipe", [](int fds[2]) { return pipe(fds); }},
    {"socket_pair", [](int fds[2]) { return socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }},
};

void PrintTo(const connection &c, std::ostream *os) { *os << c.name; }

volatile std::sig_atomic_t rescued;
int rescuefd = -1;
void rescue(int) {
  rescued = 1;
  close(rescuefd);
}

class paused_writer : public ::testing::TestWithParam<connection> {
protected:
  void TearDown() override { EXPECT_EQ(allocseam::live_blocks(), 0u) << "the library still holds memory"; }
};

TEST_P(paused_writer, what_has_arrived_is_delivered_before_the_writer_goes_on) {
  const bytes d = text_data(20000);
  const gzip_parts g = gzip_flushed(d, 110);
  int fds[2];
  ASSERT_EQ(GetParam().make(fds), 0);
  ASSERT_TRUE(write_all(fds[1], g.head));
  std::FILE *in = fdopen(fds[0], "rb");
  ASSERT_NE(in, nullptr);

  struct sigaction sa = {}, old = {};
  sa.sa_handler = rescue;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  rescued = 0;
  rescuefd = fds[1];
  alarm(60);
  ASSERT_EQ(unzopen(in, VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  char buf[4096];
  const int first = unzread(buf, 1), more = unzread(buf + 1, 109);
  alarm(0);
  const bool waited = rescued;
  bytes got(buf, buf + (first == 1 && more == 109 ? 110 : 0));
  if (!waited) {
    EXPECT_TRUE(write_all(fds[1], g.rest));
    close(fds[1]);
  }
  int n;
  while ((n = unzread(buf, sizeof buf)) > 0)
    got.insert(got.end(), buf, buf + n);
  const int closed = unzclose();
  std::fclose(in);
  sigaction(SIGALRM, &old, nullptr);

  EXPECT_FALSE(waited) << "the first reads waited for more than the writer had sent";
  EXPECT_EQ(first, 1);
  EXPECT_EQ(more, 109);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, d);
  EXPECT_EQ(closed, VEKUNZ_CLOSE_OK);
}

INSTANTIATE_TEST_SUITE_P(connections, paused_writer, ::testing::ValuesIn(connections),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
