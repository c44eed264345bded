// sysfile.cpp - opening a path for reading, reading a descriptor and asking whether a read would wait, on POSIX
// systems and on Windows.
#include "sysfile.h"

#include <cerrno>
#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// _O_NOINHERIT: the handle is not inherited. A directory does not open; errno says why.
int openfile(const char *path) {
  int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stat64 st;
  if (fd < 0 && _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR)
    errno = EISDIR;
  return fd;
}

long readfile(int fd, unsigned char *buf, unsigned n) { return _read(fd, buf, n); }

// Only a pipe can be asked; a pipe whose writer has gone reports its end at once.
bool fileready(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE)
    return true;
  DWORD avail = 0;
  return !PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0;
}

std::int64_t regularsize(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG ? st.st_size : -1;
}

bool readat(int fd, unsigned char *buf, unsigned n, std::int64_t at) {
  std::int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  bool ok = was >= 0 && _lseeki64(fd, at, SEEK_SET) == at && _read(fd, buf, n) == static_cast<int>(n);
  if (was >= 0)
    _lseeki64(fd, was, SEEK_SET);
  return ok;
}

std::int64_t fileoffset(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

bool seekfile(int fd, std::int64_t at) { return _lseeki64(fd, at, SEEK_SET) == at; }

void closefile(int fd) { _close(fd); }

#else

int openfile(const char *path) {
  int fd;
  do
    fd = open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

long readfile(int fd, unsigned char *buf, unsigned n) { return read(fd, buf, n); }

bool fileready(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do
    r = poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r != 0;
}

std::int64_t regularsize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool readat(int fd, unsigned char *buf, unsigned n, std::int64_t at) {
  unsigned got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    got += static_cast<unsigned>(r);
  }
  return true;
}

std::int64_t fileoffset(int fd) { return lseek(fd, 0, SEEK_CUR); }

bool seekfile(int fd, std::int64_t at) { return lseek(fd, static_cast<off_t>(at), SEEK_SET) == at; }

void closefile(int fd) { close(fd); }

#endif
