/* failread.c - reads of vekunzcat's input that fail on purpose with EIO, preloaded by its tests. VEKUNZ_EIO_AT=N: a
   read or a pread of a regular file, or a read of standard input when it is none, gives the bytes before offset N
   and fails at N; VEKUNZ_EIO_ONCE=1: only the first read that meets N fails, as a transient fault does. Reads of
   other descriptors are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int failed;       /* a read has met the fault */
static off_t stdin_read; /* bytes standard input has given, when it is no regular file */

/* How many of n bytes at 'at' may be read: n, fewer up to the fault, or -1 for a read that fails there. */
static ssize_t allowed(off_t at, size_t n) {
  const char *s = getenv("VEKUNZ_EIO_AT"), *once = getenv("VEKUNZ_EIO_ONCE");
  if (!s || (failed && once && *once == '1'))
    return (ssize_t)n;
  off_t fault = (off_t)strtoll(s, NULL, 10);
  if (at >= fault) {
    failed = 1;
    errno = EIO;
    return -1;
  }
  return fault - at < (off_t)n ? (ssize_t)(fault - at) : (ssize_t)n;
}

static int regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
  static ssize_t (*real)(int, void *, size_t, off_t);
  if (!real)
    real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  ssize_t k = allowed(at, n);
  return k < 0 ? -1 : real(fd, buf, (size_t)k, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t at) { return pread(fd, buf, n, at); }

ssize_t read(int fd, void *buf, size_t n) {
  static ssize_t (*real)(int, void *, size_t);
  if (!real)
    real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  int file = regular(fd), piped = !file && fd == STDIN_FILENO;
  ssize_t k = file ? allowed(lseek(fd, 0, SEEK_CUR), n) : piped ? allowed(stdin_read, n) : (ssize_t)n;
  if (k < 0)
    return -1;
  ssize_t got = real(fd, buf, (size_t)k);
  if (piped && got > 0)
    stdin_read += got;
  return got;
}
