// state.cpp - the variables of the one open stream, its table chains' release, and the buffered byte input.
#include "state.h"

#include <cerrno>
#include <cstdlib>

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
huft *tl;
huft *td;
int bl;
int bd;
bool inerror;

namespace {
bool inended;   // the input file has reported its end or an error
bool infailing; // a read of the input file failed; the input ends, as failed, once the bytes read before it are used
} // namespace

void huft_free(huft **t) {
  huft *p = *t;
  while (p) {
    --p; // back to the link record
    huft *next = p->v.t;
    std::free(p);
    p = next;
  }
  *t = nullptr;
}

void attachinput(std::FILE *inp_port) {
  zip_inp_port = inp_port;
  inptr = inend = inbuf;
  inended = false;
  infailing = false;
  inerror = false;
}

int fillinbuf() {
  if (inended || !zip_inp_port)
    return -1;
  std::size_t n = 0;
  while (n == 0 && !infailing) {
    n = std::fread(inbuf, 1, INBUFSIZ, zip_inp_port);
    if (!std::ferror(zip_inp_port))
      break;
    // A read that a signal interrupted goes on. After any other failure the
    // bytes read before it still count; the failure comes when they are used up.
    if (errno == EINTR)
      std::clearerr(zip_inp_port);
    else
      infailing = true;
  }
  if (n == 0) {
    inended = true;
    inerror = infailing;
    return -1;
  }
  inptr = inbuf + 1;
  inend = inbuf + n;
  return inbuf[0];
}
