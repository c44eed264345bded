// state.cpp - the variables of the one open stream and the buffered byte input.
#include "state.h"

#include <cerrno>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

uch zipstate;
std::FILE *zip_inp_port;
uch inbuf[INBUFSIZ];
const uch *inptr = inbuf;
const uch *inend = inbuf;
signed char ziptype;
ush zipflags;
ush zmethod;
ulg crc32val;
ulg srcsize;
uch *slide;
unsigned wp;
ush outpos;
char *outbuf;
ulg outsiz;
ulg bb;
unsigned bk;
unsigned bover;
int bl;
int bd;
bool inerror;
void (*beforefill)();

namespace {
bool inended;          // the input file has reported its end or an error
std::uint64_t intotal; // bytes the refills have read since attachinput

// One read of the input file's descriptor, past its standard I/O buffer, which
// stays unused: what the file has ready, up to n bytes; 0 at its end; -1 with
// errno on a failure. A pipe, FIFO or socket gives what has arrived as soon as
// anything has, so the stream decodes it while the writer goes on.
long readinput(std::FILE *file, uch *buf, unsigned n) {
#ifdef _WIN32
  return _read(_fileno(file), buf, n);
#else
  return read(fileno(file), buf, n);
#endif
}
} // namespace

void attachinput(std::FILE *inp_port) {
  zip_inp_port = inp_port;
  inptr = inend = inbuf;
  inended = false;
  inerror = false;
  intotal = 0;
}

std::uint64_t inconsumed() { return intotal - static_cast<std::uint64_t>(inend - inptr); }

std::uint64_t inread() { return intotal; }

int fillinbuf() {
  if (inended || !zip_inp_port)
    return -1;
  if (beforefill)
    beforefill();
  long n;
  do // a read that a signal interrupted before it got anything goes on
    n = readinput(zip_inp_port, inbuf, INBUFSIZ);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    inended = true;
    inerror = n < 0;
    return -1;
  }
  intotal += static_cast<std::uint64_t>(n);
  inptr = inbuf + 1;
  inend = inbuf + n;
  return inbuf[0];
}
