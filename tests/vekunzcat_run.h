// vekunzcat_run.h - runs the built vekunzcat with its streams captured (pipe, terminal, /dev/full or a socket that
// keeps each write apart) and its input fed.
#ifndef VEKUNZ_VEKUNZCAT_RUN_H
#define VEKUNZ_VEKUNZCAT_RUN_H

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// packets: a socket of packets, one for each write of the child, whose sizes run_result.writes lists.
enum class sink { pipe, terminal, full, packets };

// Where the child's input comes from: the test's own standard input, a pipe or a socket the test feeds, a terminal, a
// file.
enum class source { inherit, pipe, terminal, file, socket };

struct run_options {
  sink out = sink::pipe;
  sink err = sink::pipe;
  size_t out_limit = SIZE_MAX;           // close the reading end of the output once this much has come
  unsigned short columns = 80;           // the width of a terminal
  int out_hold_ms = 0;                   // once the first output is there, read none for this long
  source in = source::inherit;           // standard input, or the descriptor feed_fd of the child
  int feed_fd = STDIN_FILENO;            // 3 gives what a shell's <(...) gives, a pipe named /dev/fd/3
  std::string in_data;                   // what the pipe or the socket carries
  bool in_ready = false;                 // the pipe holds all of in_data, and its end, before the child starts
  std::string in_path;                   // the file
  off_t in_offset = 0;                   // where the file stands when the child starts
  size_t feed_pause_at = SIZE_MAX;       // the pipe goes silent after this many bytes, once the child has taken them,
  int feed_pause_ms = 0;                 // for this long,
  bool resume_on_output = false;         // or until output comes,
  size_t resume_at = 1;                  // this much of it
  std::function<void()> on_first_output; // called once the first output is there, before it is read
  std::vector<std::string> env;          // NAME=VALUE added to the child's environment
};

struct run_result {
  int status = -1; // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
  std::vector<size_t> writes;   // sink::packets: the size of each write to standard output
  off_t in_offset = -1;         // source::file: where the file stands once the child has ended
  bool output_in_pause = false; // output came while the pipe, fed up to feed_pause_at, was silent
  size_t out_in_pause = 0;      // the output that had come when the pipe spoke again
};

inline double run_clock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A terminal that passes bytes through unchanged, so that what the child writes arrives as it was written.
inline bool open_terminal(int &ours, int &theirs, unsigned short columns) {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = columns;
  if (openpty(&ours, &theirs, nullptr, nullptr, &ws) != 0)
    return false;
  termios t;
  if (tcgetattr(theirs, &t) == 0) {
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(theirs, TCSANOW, &t);
  }
  fcntl(ours, F_SETFD, FD_CLOEXEC);
  fcntl(theirs, F_SETFD, FD_CLOEXEC);
  return true;
}

// The two ends of one captured stream: ours to read (or -1) and the child's to write.
inline bool open_sink(sink s, int &ours, int &theirs, unsigned short columns) {
  ours = theirs = -1;
  switch (s) {
  case sink::pipe: {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
      return false;
    ours = p[0];
    theirs = p[1];
    return true;
  }
  case sink::terminal:
    return open_terminal(ours, theirs, columns);
  case sink::full:
    theirs = open("/dev/full", O_WRONLY | O_CLOEXEC);
    return theirs >= 0;
  case sink::packets: {
    int p[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p) != 0)
      return false;
    ours = p[0];
    theirs = p[1];
    return true;
  }
  }
  return false;
}

// The child's input end and ours (a pipe's writing end, a terminal's master, or -1).
inline bool open_source(const run_options &o, int &ours, int &theirs) {
  ours = theirs = -1;
  switch (o.in) {
  case source::inherit:
    return true;
  case source::pipe: {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
      return false;
    theirs = p[0];
    ours = p[1];
    if (o.in_ready) {
      bool fits = fcntl(ours, F_SETPIPE_SZ, static_cast<int>(o.in_data.size())) >= static_cast<int>(o.in_data.size());
      bool written = fits && write(ours, o.in_data.data(), o.in_data.size()) == static_cast<ssize_t>(o.in_data.size());
      close(ours);
      ours = -1;
      return written;
    }
    fcntl(ours, F_SETFL, O_NONBLOCK);
    return true;
  }
  case source::terminal:
    return open_terminal(ours, theirs, o.columns);
  case source::file:
    theirs = open(o.in_path.c_str(), O_RDONLY | O_CLOEXEC);
    return theirs >= 0 && lseek(theirs, o.in_offset, SEEK_SET) == o.in_offset;
  case source::socket: {
    int p[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0)
      return false;
    theirs = p[1];
    ours = p[0];
    fcntl(ours, F_SETFL, O_NONBLOCK);
    return true;
  }
  }
  return false;
}

inline run_result run_vekunzcat(const std::vector<std::string> &args, const run_options &o = {}) {
  run_result r;
  // A child gone before it took all of its input must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int fd[2], child[2], feed, child_in;
  if (!open_sink(o.out, fd[0], child[0], o.columns) || !open_sink(o.err, fd[1], child[1], o.columns) ||
      !open_source(o, feed, child_in))
    return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, child[0], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, child[1], STDERR_FILENO);
  bool fed = o.in == source::pipe || o.in == source::socket;
  if (child_in >= 0)
    posix_spawn_file_actions_adddup2(&fa, child_in, fed ? o.feed_fd : STDIN_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // VEKUNZCAT_COMMAND: the built command, after the emulator of a build for another processor.
  std::vector<std::string> all = {VEKUNZCAT_COMMAND};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env = o.env;
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(&e[0]);
  for (char **e = environ; *e; e++)
    envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(child[0]);
  close(child[1]);
  // The file's offset is shared with the child: what it is once the child has ended tells how far the child left it.
  int offset_probe = o.in == source::file ? dup(child_in) : -1;
  if (child_in >= 0)
    close(child_in);
  // A terminal on standard input ends its input at once: a child that reads it meets the end.
  if (o.in == source::terminal)
    (void)!write(feed, "\x04", 1);
  int pipe_feed = fed && !o.in_ready ? feed : -1;
  // What the child has not taken yet: in the pipe, or in the socket's queue.
  unsigned long queue_request = o.in == source::socket ? TIOCOUTQ : FIONREAD;
  bool first_output = true;
  size_t sent = 0;
  double pause_until = 0, hold_until = 0;
  bool held = o.out_hold_ms == 0;
  std::string *into[2] = {&r.out, &r.err};
  // A terminal's reading end reports EIO once the child has closed its side.
  while (fd[0] >= 0 || fd[1] >= 0) {
    double t = run_clock();
    int timeout = -1;
    pollfd p[3] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}, {-1, POLLOUT, 0}};
    if (t < hold_until) {
      p[0].fd = -1;
      timeout = static_cast<int>((hold_until - t) * 1000) + 1;
    }
    if (pipe_feed >= 0) {
      int queued = 0;
      if (sent == o.feed_pause_at && pause_until == 0 && ioctl(pipe_feed, queue_request, &queued) == 0 && queued == 0)
        pause_until = t + (o.resume_on_output && r.out.size() >= o.resume_at ? 0 : o.feed_pause_ms / 1000.0);
      if (sent == o.feed_pause_at && pause_until == 0)
        timeout = 5; // until the child has taken what came before the pause
      else if (t < pause_until)
        timeout = static_cast<int>((pause_until - t) * 1000) + 1;
      else {
        p[2].fd = pipe_feed;
        if (sent == o.feed_pause_at)
          r.out_in_pause = r.out.size();
      }
    }
    if (poll(p, 3, timeout) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (p[2].revents != 0) {
      size_t end = sent < o.feed_pause_at ? std::min(o.feed_pause_at, o.in_data.size()) : o.in_data.size();
      ssize_t n = end > sent ? write(pipe_feed, o.in_data.data() + sent, end - sent) : 0;
      if (n > 0)
        sent += static_cast<size_t>(n);
      // A pause at the end of the data comes before the end.
      bool paused_end = sent == o.feed_pause_at && pause_until == 0;
      if ((n < 0 && errno != EAGAIN) || (sent == o.in_data.size() && !paused_end)) {
        close(pipe_feed);
        pipe_feed = -1;
      }
    }
    for (int i = 0; i < 2; i++) {
      if (fd[i] < 0 || p[i].revents == 0)
        continue;
      if (i == 0 && first_output) {
        first_output = false;
        if (o.on_first_output)
          o.on_first_output();
      }
      if (i == 0 && !held) {
        held = true;
        hold_until = run_clock() + o.out_hold_ms / 1000.0;
        continue;
      }
      // Large enough for any packet the child writes.
      static char buf[1 << 20];
      ssize_t n = read(fd[i], buf, sizeof buf);
      if (n > 0)
        into[i]->append(buf, static_cast<size_t>(n));
      if (n > 0 && i == 0 && sent == o.feed_pause_at && pipe_feed >= 0 &&
          (pause_until == 0 || run_clock() < pause_until)) {
        r.output_in_pause = true;
        if (o.resume_on_output && r.out.size() >= o.resume_at)
          pause_until = run_clock();
      }
      if (n > 0 && i == 0 && o.out == sink::packets)
        r.writes.push_back(static_cast<size_t>(n));
      if (n <= 0 || (i == 0 && r.out.size() >= o.out_limit)) {
        close(fd[i]);
        fd[i] = -1;
      }
    }
  }
  if (pipe_feed >= 0)
    close(pipe_feed);
  if (spawned != 0) {
    if (offset_probe >= 0)
      close(offset_probe);
    return r;
  }
  int ws;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (o.in == source::terminal)
    close(feed);
  if (offset_probe >= 0) {
    r.in_offset = lseek(offset_probe, 0, SEEK_CUR);
    close(offset_probe);
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

#endif
