// state.cpp - the variables of the one open stream and the buffered byte input.
#include "state.h"

#include <cassert>
#include <cerrno>
#include <cstring>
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
unsigned outpos;
char *outbuf;
ulg outsiz;
ulg bb;
unsigned bk;
unsigned bover;
int bl;
int bd;
bool inerror;
int inerrno;
char *readstart;
bool extended;
void (*waithook)(void *ctx);
void *waitctx;

namespace {
bool inended;          // the input file has reported its end or an error
std::uint64_t intotal; // bytes the refills have read since attachinput
inputreader hostread;  // the extended interface's input, or null for zip_inp_port
bool (*hostready)();
void *hostctx;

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
  hostread = nullptr;
  inptr = inend = inbuf;
  inended = false;
  inerror = false;
  inerrno = 0;
  intotal = 0;
}

void attachreader(inputreader read, bool (*ready)(), void *ctx) {
  attachinput(nullptr);
  hostread = read;
  hostready = ready;
  hostctx = ctx;
}

bool inputattached() { return zip_inp_port || hostread; }

bool inputready() { return inended || !hostread || !hostready || hostready(); }

bool inputended() { return inended; }

std::uint64_t inconsumed() { return intotal - static_cast<std::uint64_t>(inend - inptr); }

namespace {
// One read of the input into buf, of up to room bytes: the count, or 0 once the input has ended (a read error
// recorded).
long refill(uch *buf, unsigned room) {
  if (inended || !inputattached())
    return 0;
  if (waithook && hostread && hostready && !hostready())
    waithook(waitctx);
  long n;
  do // a read that a signal interrupted before it got anything goes on
    n = hostread ? hostread(hostctx, buf, room) : readinput(zip_inp_port, buf, room);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    inended = true;
    inerror = n < 0;
    inerrno = n < 0 ? errno : 0;
    return 0;
  }
  intotal += static_cast<std::uint64_t>(n);
  return n;
}
} // namespace

int fillinbuf() {
  long n = refill(inbuf, INBUFSIZ);
  if (n == 0)
    return -1;
  inptr = inbuf + 1;
  inend = inbuf + n;
  return inbuf[0];
}

namespace {
// Moves the bytes buffered to the start of inbuf, so that a refill can add to them.
void keepbuffered() {
  unsigned have = static_cast<unsigned>(inend - inptr);
  std::memmove(inbuf, inptr, have);
  inptr = inbuf;
  inend = inbuf + have;
}
} // namespace

bool readready() {
  if (!inputready() || static_cast<unsigned>(inend - inptr) == INBUFSIZ)
    return false;
  keepbuffered();
  inend += refill(const_cast<uch *>(inend), INBUFSIZ - static_cast<unsigned>(inend - inbuf));
  return true;
}

bool stopforinput(unsigned bits) {
  if (!extended || !readproduced())
    return false;
  while (8 * static_cast<unsigned>(inend - inptr) + bk < bits && !inended)
    if (!readready())
      return true;
  return false;
}

unsigned ensureinput(unsigned n) {
  assert(n <= INBUFSIZ);
  unsigned have = static_cast<unsigned>(inend - inptr);
  if (have >= n || inended)
    return have;
  keepbuffered();
  while (have < n) {
    long got = refill(inbuf + have, INBUFSIZ - have);
    if (got == 0)
      break;
    have += static_cast<unsigned>(got);
    inend = inbuf + have;
  }
  return have;
}
