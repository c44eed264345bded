/* boundary.c - what follows a gzip member, looked at where the library says the member's trailer ended; and input
   passed on or dropped as it is. */
#include <assert.h>
#include <errno.h>
#include <string.h>

#include "../../src/containers.h"
#include "vekunzcat.h"

/* Before a read that may wait for its input (a pipe's writer that stalls; a regular file never does), what is decoded
   is written out, so that the output does not wait with it. 0, or -1 once the output has failed. */
static int before_wait(struct run *r, uint64_t at, size_t n) {
  if (r->o->test || r->out_err || r->f->src->seekable || feed_has(r->f, at, n))
    return 0;
  if (out_flush() == 0)
    return 0;
  r->out_err = errno;
  return -1;
}

int next_member(struct run *r, uint64_t end, uint64_t *next) {
  struct feed *f = r->f;
  /* The library read the input at most its buffer's size beyond the member's end, far less than is kept. */
  assert(end >= f->start && end <= feed_end(f));
  /* Zeros are padding, as a tape archive's: skipped up to the input's end or to what follows them. */
  uint64_t at = end;
  int c;
  for (;;) {
    f->keep = f->floor = at;
    if (before_wait(r, at, 1) != 0)
      return NEXT_END;
    c = feed_byte(f, at);
    if (c != 0)
      break;
    const unsigned char *p = f->buf + (at - f->start), *q = p, *e = f->buf + f->fill;
    while (q < e && *q == 0)
      q++;
    at += (uint64_t)(q - p);
  }
  /* The buffer reaches 'at', since nothing before it is kept. */
  assert(c != -2);
  if (c == -1)
    return f->err ? NEXT_READ_ERROR : NEXT_END;
  if (before_wait(r, at, GZ_HEADER_SIZE) != 0)
    return NEXT_END;
  unsigned char m[2];
  size_t got = feed_copy(f, at, m, 2);
  if (got == 2 && le16(m) == GZ_MAGIC) {
    *next = at;
    return NEXT_MEMBER;
  }
  return got < 2 && f->err ? NEXT_READ_ERROR : NEXT_TRAILING;
}

int copy_input(struct run *r, uint64_t at) {
  struct feed *f = r->f;
  for (;;) {
    f->keep = f->floor = at;
    if (before_wait(r, at, 1) != 0 || feed_byte(f, at) < 0)
      break;
    size_t n = (size_t)(feed_end(f) - at);
    if (deliver(r, f->buf + (at - f->start), n) != 0)
      break;
    at += n;
  }
  if (r->out_err || !f->err)
    return DONE;
  snprintf(r->msg, sizeof r->msg, "cannot read: %s", strerror(f->err));
  return FAILED;
}

void drain_input(struct feed *f) {
  do
    f->keep = f->floor = feed_end(f);
  while (feed_fill(f) > 0);
}
