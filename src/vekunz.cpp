// vekunz.cpp - the six exported functions: the held input file and the calls into the stream reader.
#include "vekunz.h"

#include "lzerror.h"
#include "stream.h"
#include "sysfile.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

// What differs between the platforms: how the six functions get into the
// export table, and, for the size query, how only a regular file is taken,
// without blocking on or disturbing anything else.
#ifdef _WIN32
// vekunz32.def names the DLL's exports, with a leading underscore, and their ordinals.
#define VEKUNZ_EXPORT
namespace {
// Only a regular file gives its last four bytes; a device name such as CON gives none.
bool lastfour(const char *path, unsigned char *b) {
  std::FILE *g = std::fopen(path, "rbN");
  if (!g)
    return false;
  struct _stat64 st;
  bool ok = _fstat64(_fileno(g), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG && st.st_size >= 4 &&
            _fseeki64(g, st.st_size - 4, SEEK_SET) == 0 && std::fread(b, 4, 1, g) == 1;
  std::fclose(g);
  return ok;
}
} // namespace
#else
#define VEKUNZ_EXPORT __attribute__((visibility("default")))
namespace {
// A path that names no regular file is not opened at all: opening a FIFO
// blocks without a writer and, with one waiting, lets it write into a pipe
// that is closed again at once. The open itself does not block, in case the
// path names something else by then, and what it opened is checked again.
bool lastfour(const char *path, unsigned char *b) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 4 && pread(fd, b, 4, st.st_size - 4) == 4;
  close(fd);
  return ok;
}
} // namespace
// The export table's names: the same functions with a leading underscore.
extern "C" {
VEKUNZ_EXPORT int _VekUnzAlloc(void) __attribute__((alias("VekUnzAlloc")));
VEKUNZ_EXPORT int _VekUnzOpen(const char *, int) __attribute__((alias("VekUnzOpen")));
VEKUNZ_EXPORT int _VekUnzRead(void *, uint32_t) __attribute__((alias("VekUnzRead")));
VEKUNZ_EXPORT void _VekUnzFree(void) __attribute__((alias("VekUnzFree")));
VEKUNZ_EXPORT int _VekUnzClose(void) __attribute__((alias("VekUnzClose")));
VEKUNZ_EXPORT uint32_t _VekGetOrigSize(const char *) __attribute__((alias("VekGetOrigSize")));
}
#endif

namespace {
// The file at path opened for binary reading as a standard I/O stream (openfile's rules), or null with errno.
std::FILE *openinput(const char *path) {
  int fd = openfile(path);
  if (fd < 0)
    return nullptr;
#ifdef _WIN32
  std::FILE *g = _fdopen(fd, "rb");
#else
  std::FILE *g = fdopen(fd, "rb");
#endif
  if (!g) {
    int err = errno;
    closefile(fd);
    errno = err;
  }
  return g;
}
} // namespace

namespace {
std::FILE *f; // the input file of the stream, held from open to close
}

// The open's results are error codes of the list: no memory (from unzopen), and no file to read.
static_assert(VEKUNZ_OPEN_FAILED == LZ_E_INTERNAL, "a file not opened is the generic error");

extern "C" {

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzAlloc(void) { return unzalloc(); }

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzOpen(const char *path, int ztype) {
  if (f) {
    // Only the library holds this file: end its stream and close it, or
    // nobody could.
    unzdetach();
    std::fclose(f);
    f = nullptr;
  }
  if (!path)
    return VEKUNZ_OPEN_FAILED;
  f = openinput(path);
  if (!f)
    return VEKUNZ_OPEN_FAILED;
  return unzopen(f, ztype);
}

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzRead(void *buf, uint32_t len) { return unzread(static_cast<char *>(buf), len); }

VEKUNZ_EXPORT void VEKUNZ_CALL VekUnzFree(void) { unzfree(); }

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzClose(void) {
  if (!f)
    return VEKUNZ_CLOSE_OK;
  int r = unzclose();
  std::fclose(f);
  f = nullptr;
  return r;
}

VEKUNZ_EXPORT uint32_t VEKUNZ_CALL VekGetOrigSize(const char *path) {
  unsigned char b[4];
  if (!path || !lastfour(path, b))
    return 0;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}
}
