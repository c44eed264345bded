// inputseam.cpp - the read behind the library's objects in the white-box tests: they are partially linked
// with --wrap=read, so their reads land here, while this file's own calls reach the system.
#include "inputseam.h"

#include <unistd.h>

namespace {

int servedfd = -1;
inputseam::server served;

} // namespace

extern "C" ssize_t __wrap_read(int fd, void *buf, std::size_t n) {
  if (fd == servedfd && served)
    return served(static_cast<unsigned char *>(buf), n);
  return read(fd, buf, n);
}

namespace inputseam {

void serve(int fd, server s) {
  servedfd = s ? fd : -1;
  served = std::move(s);
}

} // namespace inputseam
