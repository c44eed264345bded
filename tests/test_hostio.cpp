// test_hostio.cpp - the loaded library's files as a host's process sees them: descriptors its children do not
// inherit, reads that signals interrupt, FIFOs whose writer pauses, and directories given as paths.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixtures.h"
#include "host.h"

namespace {

std::set<int> fds_open() {
  std::set<int> s;
  DIR *d = opendir("/proc/self/fd");
  if (!d)
    std::abort();
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      s.insert(std::atoi(e->d_name));
  s.erase(dirfd(d));
  closedir(d);
  return s;
}

// A scratch directory, removed with what it holds when it goes.
class scratchdir {
public:
  scratchdir() {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/vekunz-dir-XXXXXX";
    if (!mkdtemp(&path_[0]))
      std::abort();
  }
  ~scratchdir() {
    for (const std::string &p : made_)
      unlink(p.c_str());
    rmdir(path_.c_str());
  }
  scratchdir(const scratchdir &) = delete;
  scratchdir &operator=(const scratchdir &) = delete;
  const std::string &path() const { return path_; }
  std::string fifo(const char *name) {
    std::string p = path_ + "/" + name;
    if (mkfifo(p.c_str(), 0600) != 0)
      std::abort();
    made_.push_back(p);
    return p;
  }

private:
  std::string path_;
  std::vector<std::string> made_;
};

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler state of a thread of this process: 'R' running, 'S' asleep (blocked in a system call), ...
char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = s.rfind(')');
  return p == std::string::npos || p + 2 >= s.size() ? '?' : s[p + 2];
}

// Waits, checking often, until done() holds; false if it does not within a minute (the test is broken then).
template <class F> bool await(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

class hostio : public ::testing::Test {
protected:
  void SetUp() override {
    a = vekunz_load();
    ASSERT_NE(a.open, nullptr) << dlerror();
  }
  void TearDown() override { a.close(); }
  vekunz_api a{};
};

// A host that starts a child process while a stream is open: the child does not get the stream's file.
TEST_F(hostio, children_do_not_inherit_the_stream_file) {
  bytes d = text_data(20000);
  tempfile t(gzip_of(d));
  std::set<int> before = fds_open();
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  std::set<int> after = fds_open();
  ASSERT_EQ(after.size(), before.size() + 1);
  int fd = -1;
  for (int x : after)
    if (!before.count(x))
      fd = x;
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
  EXPECT_NE(std::system(probe.c_str()), 0) << "a child holds descriptor " << fd;
  bytes buf(d.size() + 1);
  EXPECT_EQ(a.read(buf.data(), static_cast<uint32_t>(buf.size())), static_cast<int>(d.size()));
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
}

// A host that forks while a stream is open: parent and child share the file's offset, so one of them goes
// on with the stream while the other lets go of it with VekUnzFree and VekUnzClose, which read nothing. Should
// both go on, the second finds the file moved on under it and does not verify.
TEST_F(hostio, fork_leaves_the_stream_to_one_of_the_two) {
  struct forkcase {
    const char *name;
    bool child_goes_on; // else the parent does
    bool other_lets_go; // else the other goes on as well, after the first
  };
  const forkcase cases[] = {
      {"the child goes on, the parent lets go", true, true},
      {"the parent goes on, the child lets go", false, true},
      {"the child goes on, then the parent", true, false},
  };
  // Several input buffers' worth of compressed data after the fork, none of it read yet.
  const bytes d = with(random_bytes(150000, 3), text_data(100000));
  tempfile t(gzip_of(d));
  // Reads the stream on to its end and closes it: whether it all came and verified.
  auto go_on = [&](size_t have) {
    bytes got(d.begin(), d.begin() + static_cast<long>(have));
    bytes buf(4096);
    int n;
    while ((n = a.read(buf.data(), 4096)) > 0)
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    int closed = a.close();
    return n == 0 && closed == VEKUNZ_CLOSE_OK && got == d;
  };
  auto let_go = [&] {
    a.free();
    return a.close() == VEKUNZ_CLOSE_FAILED;
  };
  for (const forkcase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    bytes first(1000);
    ASSERT_EQ(a.read(first.data(), 1000), 1000);
    ASSERT_EQ(first, bytes(d.begin(), d.begin() + 1000));
    int go[2]; // the child waits for the parent's word before it does anything
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char word;
      bool ok = read(go[0], &word, 1) == 1 && (c.child_goes_on ? go_on(1000) : let_go());
      _exit(ok ? 0 : 1);
    }
    bool parent_ok = true;
    if (c.child_goes_on && c.other_lets_go)
      parent_ok = let_go();
    EXPECT_EQ(write(go[1], "g", 1), 1);
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(go[0]);
    close(go[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's part failed";
    if (!c.child_goes_on)
      parent_ok = go_on(1000);
    else if (!c.other_lets_go)
      parent_ok = !go_on(1000);
    EXPECT_TRUE(parent_ok) << "the parent's part failed";
    a.close();
  }
}

std::atomic<int> interrupts;
void count_interrupt(int) { interrupts++; }

// A host with a signal handler installed without SA_RESTART reads a FIFO whose
// writer pauses: each signal that arrives while the library waits for input
// interrupts its read, which goes on; all the data arrives and verifies.
TEST_F(hostio, interrupted_reads_of_a_fifo_go_on) {
  scratchdir dir;
  std::string fifo = dir.fifo("data.gz");
  bytes d = with(random_bytes(110000, 9), text_data(60000));
  bytes g = gzip_of(d, 1);
  // The library reads its input in blocks of up to 32 KiB: the writer pauses
  // after a single byte and at the first block boundaries, where a read of the
  // library has got nothing yet.
  std::vector<size_t> pauses = {1, 32768, 65536, 98304};
  ASSERT_GT(g.size(), pauses.back());

  struct sigaction sa = {}, old = {};
  sa.sa_handler = count_interrupt;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  std::signal(SIGPIPE, SIG_IGN);
  interrupts = 0;
  pid_t reader = thread_id();
  pthread_t self = pthread_self();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::string trouble;
  std::thread writer([&] {
    int w = open(fifo.c_str(), O_WRONLY);
    size_t at = 0;
    for (size_t stop : pauses) {
      while (at < stop) {
        ssize_t n = write(w, g.data() + at, stop - at);
        if (n <= 0) {
          trouble = "the reader went away";
          close(w);
          return;
        }
        at += static_cast<size_t>(n);
      }
      // Once the reader has taken all and waits for more, it is interrupted.
      bool waiting = await([&] {
        int queued = 0;
        return done || (ioctl(w, FIONREAD, &queued) == 0 && queued == 0 && thread_state(reader) == 'S');
      });
      if (done)
        break;
      if (!waiting) {
        trouble = "the reader never waited";
        break;
      }
      int was = interrupts;
      pthread_kill(self, SIGUSR1);
      sent++;
      if (!await([&] { return interrupts > was; })) {
        trouble = "the signal never arrived";
        break;
      }
    }
    while (at < g.size() && !done) {
      ssize_t n = write(w, g.data() + at, g.size() - at);
      if (n <= 0)
        break;
      at += static_cast<size_t>(n);
    }
    close(w);
  });

  ASSERT_EQ(a.open(fifo.c_str(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  readout r;
  bytes buf(4096);
  int n;
  while ((n = a.read(buf.data(), 4096)) > 0)
    r.data.insert(r.data.end(), buf.begin(), buf.begin() + n);
  r.lastread = n;
  r.close = a.close();
  done = true;
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  std::signal(SIGPIPE, SIG_DFL);

  EXPECT_EQ(trouble, "");
  EXPECT_EQ(sent, static_cast<int>(pauses.size()));
  EXPECT_EQ(r.lastread, 0);
  EXPECT_EQ(r.data, d);
  EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
}

// A host with a signal handler installed without SA_RESTART opens a FIFO that has no writer yet: the open
// waits, goes on waiting through each signal that interrupts it, and opens the FIFO when a writer comes.
TEST_F(hostio, an_open_of_a_fifo_waits_for_its_writer_through_signals) {
  scratchdir dir;
  std::string fifo = dir.fifo("data.gz");
  const bytes d = text_data(5000);
  const bytes g = gzip_of(d);
  constexpr int signals = 3;

  struct sigaction sa = {}, old = {};
  sa.sa_handler = count_interrupt;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  std::signal(SIGPIPE, SIG_IGN);
  interrupts = 0;
  pid_t opener = thread_id();
  pthread_t self = pthread_self();
  std::atomic<bool> returned{false};
  std::string trouble;
  std::thread writer([&] {
    // On trouble a writer comes and goes at once, so that an open still waiting returns and the test fails.
    auto give_up = [&](std::string why) {
      trouble = std::move(why);
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0)
        close(w);
    };
    for (int i = 0; i < signals; i++) {
      // The open waits (asleep in the system call) before each signal.
      if (!await([&] { return returned || thread_state(opener) == 'S'; }))
        return give_up("the open never waited");
      if (returned)
        return give_up("the open returned after " + std::to_string(i) + " signals, with no writer");
      int was = interrupts;
      pthread_kill(self, SIGUSR1);
      if (!await([&] { return interrupts > was; }))
        return give_up("the signal never arrived");
    }
    // A writer's open that does not wait succeeds once the reader's open waits again.
    int w = -1;
    if (!await([&] { return returned || (w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }) || w < 0) {
      trouble = "the open did not wait for the writer";
      return;
    }
    fcntl(w, F_SETFL, 0);
    write_all(w, g);
    close(w);
  });

  const int opened = a.open(fifo.c_str(), VEKUNZ_DETECT);
  returned = true;
  readout r;
  if (opened == VEKUNZ_OPEN_OK) {
    bytes buf(4096);
    int n;
    while ((n = a.read(buf.data(), 4096)) > 0)
      r.data.insert(r.data.end(), buf.begin(), buf.begin() + n);
    r.lastread = n;
  }
  r.close = a.close();
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  std::signal(SIGPIPE, SIG_DFL);

  EXPECT_EQ(trouble, "");
  EXPECT_EQ(opened, VEKUNZ_OPEN_OK);
  EXPECT_EQ(interrupts, signals);
  EXPECT_EQ(r.lastread, 0);
  EXPECT_EQ(r.data, d);
  EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
}

// The writer of a FIFO sends a gzip header and a sync-flushed block of 110 bytes, then waits until the host
// has read them before it sends the rest: the reads get what has arrived and do not wait for more. Should
// they wait, the writer goes on after a minute and the test fails.
TEST_F(hostio, what_has_arrived_through_a_fifo_is_read_while_its_writer_pauses) {
  scratchdir dir;
  std::string fifo = dir.fifo("data.gz");
  const bytes d = text_data(20000);
  const gzip_parts g = gzip_flushed(d, 110);
  std::mutex m;
  std::condition_variable cv;
  bool delivered = false, paused_out = false;
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    int w = open(fifo.c_str(), O_WRONLY);
    if (w < 0)
      return;
    write_all(w, g.head);
    {
      std::unique_lock<std::mutex> l(m);
      paused_out = !cv.wait_for(l, std::chrono::minutes(1), [&] { return delivered; });
    }
    write_all(w, g.rest);
    close(w);
  });

  const int opened = a.open(fifo.c_str(), VEKUNZ_DETECT);
  if (opened != VEKUNZ_OPEN_OK) // let the writer's open go through, to an end that is closed at once
    close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  char buf[4096];
  const int first = a.read(buf, 1), more = a.read(buf + 1, 109);
  {
    std::lock_guard<std::mutex> l(m);
    delivered = true;
  }
  cv.notify_one();
  bytes got(buf, buf + (first == 1 && more == 109 ? 110 : 0));
  int n;
  while ((n = a.read(buf, sizeof buf)) > 0)
    got.insert(got.end(), buf, buf + n);
  const int closed = a.close();
  writer.join();
  std::signal(SIGPIPE, SIG_DFL);

  EXPECT_EQ(opened, VEKUNZ_OPEN_OK);
  EXPECT_FALSE(paused_out) << "the first reads returned only when the writer went on";
  EXPECT_EQ(first, 1);
  EXPECT_EQ(more, 109);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, d);
  EXPECT_EQ(closed, VEKUNZ_CLOSE_OK);
}

TEST_F(hostio, a_directory_does_not_open) {
  scratchdir dir;
  size_t fds = fds_open().size();
  errno = 0;
  EXPECT_EQ(a.open(dir.path().c_str(), VEKUNZ_DETECT), VEKUNZ_OPEN_FAILED);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(fds_open().size(), fds) << "no file is held";
  char buf[16];
  EXPECT_EQ(a.read(buf, sizeof buf), -1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK) << "nothing is open";
  EXPECT_EQ(a.origsize(dir.path().c_str()), 0u);
}

// A pipe is opened by a path that names it, as the header says; a socket is not (Linux refuses the open with
// ENXIO): a host feeds a socket's data into a pipe.
TEST_F(hostio, a_pipe_opens_by_its_path_and_a_socket_does_not) {
  const bytes d = text_data(3000);
  const bytes g = gzip_of(d); // less than a pipe holds
  int p[2], s[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  ASSERT_TRUE(write_all(p[1], g));
  ASSERT_TRUE(write_all(s[1], g));
  close(p[1]);
  close(s[1]);
  readout r = read_all(a, ("/dev/fd/" + std::to_string(p[0])).c_str(), {4096});
  EXPECT_EQ(r.open, VEKUNZ_OPEN_OK);
  EXPECT_EQ(r.data, d);
  EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
  errno = 0;
  EXPECT_EQ(a.open(("/dev/fd/" + std::to_string(s[0])).c_str(), VEKUNZ_DETECT), VEKUNZ_OPEN_FAILED);
  EXPECT_EQ(errno, ENXIO);
  close(p[0]);
  close(s[0]);
}

// The size query on a FIFO nobody writes returns at once. Should it wait for
// a writer, one comes after a minute, and the test fails.
TEST_F(hostio, origsize_of_a_fifo_does_not_block) {
  scratchdir dir;
  std::string fifo = dir.fifo("pipe");
  std::mutex m;
  std::condition_variable cv;
  bool returned = false, rescued = false;
  std::thread rescue([&] {
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::minutes(1), [&] { return returned; })) {
      // A writer's open that does not wait: it succeeds only while a reader is there.
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      rescued = w >= 0;
      if (w >= 0)
        close(w);
    }
  });
  uint32_t size = a.origsize(fifo.c_str());
  {
    std::lock_guard<std::mutex> l(m);
    returned = true;
  }
  cv.notify_one();
  rescue.join();
  EXPECT_FALSE(rescued) << "the query waited for a writer";
  EXPECT_EQ(size, 0u);
}

// A writer waiting for a reader of the FIFO goes on waiting through the size
// query, and then writes all its data to the reader that comes.
TEST_F(hostio, origsize_of_a_fifo_leaves_its_writer_alone) {
  scratchdir dir;
  std::string fifo = dir.fifo("pipe");
  bytes d = text_data(100000); // more than the pipe holds
  std::atomic<bool> started{false}, opened{false};
  std::atomic<pid_t> tid{0};
  std::atomic<ssize_t> written{0};
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    tid = thread_id();
    started = true;
    int w = open(fifo.c_str(), O_WRONLY);
    opened = true;
    size_t at = 0;
    while (at < d.size()) {
      ssize_t n = write(w, d.data() + at, d.size() - at);
      if (n <= 0)
        break;
      at += static_cast<size_t>(n);
    }
    written = static_cast<ssize_t>(at);
    close(w);
  });
  ASSERT_TRUE(await([&] { return started && thread_state(tid) == 'S'; }));
  EXPECT_EQ(a.origsize(fifo.c_str()), 0u);
  // A reader's open would have woken the writer at once.
  EXPECT_EQ(thread_state(tid), 'S');
  EXPECT_FALSE(opened) << "the query opened the FIFO";

  // Opened without waiting, so that a writer that is gone already makes no hang; then read as usual.
  int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(r, 0);
  fcntl(r, F_SETFL, 0);
  bytes got;
  char buf[8192];
  ssize_t n;
  while ((n = read(r, buf, sizeof buf)) > 0)
    got.insert(got.end(), buf, buf + n);
  close(r);
  writer.join();
  std::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(written, static_cast<ssize_t>(d.size()));
  EXPECT_EQ(got, d);
}

} // namespace
