/* source.c - vekunzcat's operands opened: standard input as it stands, NAME or NAME.gz, a FIFO waited for or not,
   a terminal and a directory refused; and a regular file read at an offset. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vekunzcat.h"

int read_at(const struct source *s, uint64_t at, unsigned char *b, size_t n) {
  return pread(s->fd, b, n, (off_t)(s->base + at)) == (ssize_t)n;
}

/* Standard input from a terminal holds no compressed data, so it is never waited for. */
static int refuse_terminal(const struct input *in) {
  if (!in->is_stdin || !isatty(STDIN_FILENO))
    return 0;
  report(in, "compressed data is not read from a terminal");
  return 1;
}

void close_source(struct source *s) {
  if (s->own)
    close(s->fd);
}

/* The operand's descriptor: NAME, or NAME.gz when NAME does not exist (as zcat does), which is then the name shown.
   A FIFO opened with 'nowait' opens at once, writer or not. */
static int open_name(struct input *in, int nowait) {
  int flags = O_RDONLY | O_CLOEXEC | (nowait ? O_NONBLOCK : 0);
  int fd = open(in->name, flags);
  size_t n = strlen(in->name);
  if (fd >= 0 || errno != ENOENT || (n >= 3 && strcmp(in->name + n - 3, ".gz") == 0))
    return fd;
  char *gz = malloc(n + 4);
  if (!gz) {
    errno = ENOENT;
    return -1;
  }
  memcpy(gz, in->name, n);
  memcpy(gz + n, ".gz", 4);
  fd = open(gz, flags);
  char *shown = fd >= 0 ? shown_name(gz) : NULL;
  if (!shown) {
    if (fd >= 0)
      close(fd);
    free(gz);
    errno = fd >= 0 ? ENOMEM : ENOENT;
    return -1;
  }
  free(in->name);
  free(in->shown);
  in->name = gz;
  in->shown = shown;
  return fd;
}

int open_source(struct input *in, struct source *s, int nowait) {
  memset(s, 0, sizeof *s);
  if (refuse_terminal(in))
    return -1;
  s->fd = in->is_stdin ? STDIN_FILENO : open_name(in, nowait);
  s->own = !in->is_stdin;
  struct stat st;
  if (s->fd < 0 || fstat(s->fd, &st) != 0) {
    report_errno(in, "cannot open");
    if (s->fd >= 0)
      close_source(s);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    report(in, "is a directory");
    close_source(s);
    return -1;
  }
  if (S_ISREG(st.st_mode)) {
    off_t at = in->is_stdin ? lseek(s->fd, 0, SEEK_CUR) : 0;
    if (at >= 0) {
      s->seekable = 1;
      s->base = (uint64_t)at;
      s->size = (uint64_t)st.st_size > s->base ? (uint64_t)st.st_size - s->base : 0;
      s->total = (uint64_t)st.st_size;
    }
  }
  return 0;
}

uint32_t recorded_size(const struct source *s) {
  unsigned char b[4];
  return s->total >= 4 && pread(s->fd, b, 4, (off_t)(s->total - 4)) == 4 ? le32(b) : 0;
}

void drain_source(const struct source *s) {
  static unsigned char b[65536];
  ssize_t n;
  do
    n = read(s->fd, b, sizeof b);
  while (n > 0 || (n < 0 && errno == EINTR));
}
