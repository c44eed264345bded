// vekunzcat_run.h - runs the built vekunzcat with its output and error streams captured (pipe, terminal or /dev/full).
#ifndef VEKUNZ_VEKUNZCAT_RUN_H
#define VEKUNZ_VEKUNZCAT_RUN_H

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

enum class sink { pipe, terminal, full };

struct run_options {
  sink out = sink::pipe;
  sink err = sink::pipe;
  size_t out_limit = SIZE_MAX; // close the reading end of the output once this much has come
};

struct run_result {
  int status = -1; // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

// The two ends of one captured stream: ours to read (or -1) and the child's to write.
inline bool open_sink(sink s, int &ours, int &theirs) {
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
    if (openpty(&ours, &theirs, nullptr, nullptr, nullptr) != 0)
      return false;
    fcntl(ours, F_SETFD, FD_CLOEXEC);
    fcntl(theirs, F_SETFD, FD_CLOEXEC);
    return true;
  case sink::full:
    theirs = open("/dev/full", O_WRONLY | O_CLOEXEC);
    return theirs >= 0;
  }
  return false;
}

inline run_result run_vekunzcat(const std::vector<std::string> &args, const run_options &o = {}) {
  run_result r;
  int fd[2], child[2];
  if (!open_sink(o.out, fd[0], child[0]) || !open_sink(o.err, fd[1], child[1]))
    return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, child[0], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, child[1], STDERR_FILENO);
  // VEKUNZCAT_COMMAND: the built command, after the emulator of a build for another processor.
  std::vector<std::string> all = {VEKUNZCAT_COMMAND};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(child[0]);
  close(child[1]);
  std::string *into[2] = {&r.out, &r.err};
  // A terminal's reading end reports EIO once the child has closed its side.
  while (fd[0] >= 0 || fd[1] >= 0) {
    pollfd p[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fd[i] < 0 || p[i].revents == 0)
        continue;
      char buf[65536];
      ssize_t n = read(fd[i], buf, sizeof buf);
      if (n > 0)
        into[i]->append(buf, static_cast<size_t>(n));
      if (n <= 0 || (i == 0 && r.out.size() >= o.out_limit)) {
        close(fd[i]);
        fd[i] = -1;
      }
    }
  }
  if (spawned != 0)
    return r;
  int ws;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

#endif
