// fuzzhelpers.h - what the fuzz targets and their replay share: the entry point, the check of a contract, the file
// an input is written to, and the reader of an input's control bytes.
#ifndef VEKUNZ_FUZZHELPERS_H
#define VEKUNZ_FUZZHELPERS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// libFuzzer's entry point, which each target defines and replay.cpp calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A broken contract is a finding: said, then an abort, which libFuzzer and the replay both report.
inline void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

// The file the inputs are written to, one per process in the temporary folder; removed when the process exits.
inline const std::string &scratch_path() {
  static const std::string p = [] {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vekunz-fuzz-" + std::to_string(getpid());
  }();
  // Registered once p is made, so that the removal comes before p goes.
  static const int removal = std::atexit([] { unlink(p.c_str()); });
  (void)removal;
  return p;
}

// Writes the file. It is rewritten in place rather than truncated first, which would make the file system flush it
// on every input.
inline void write_scratch(const uint8_t *data, size_t size) {
  int fd = open(scratch_path().c_str(), O_WRONLY | O_CREAT, 0600);
  check(fd >= 0, "the input can be written to a file");
  check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "the input can be written to a file");
  check(ftruncate(fd, static_cast<off_t>(size)) == 0, "the input can be written to a file");
  close(fd);
}

// An input's bytes in order, numbers little-endian; 0 once they are used up.
struct bytereader {
  const uint8_t *p, *end;
  unsigned byte() { return p < end ? *p++ : 0; }
  unsigned u16() {
    unsigned lo = byte();
    return lo | byte() << 8;
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | static_cast<uint32_t>(u16()) << 16;
  }
  bool empty() const { return p >= end; }
};

#endif
