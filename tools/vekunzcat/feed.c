/* feed.c - vekunzcat's input: opening an operand, the input read ahead, and the pipe through which a thread feeds
   the library one member's stream. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vekunz.h>

#include "vekunzcat.h"

uint64_t feed_end(const struct feed *f) { return f->start + f->fill; }

/* The input will not grow: it has ended, or it failed where the buffer ends. */
static int at_end(const struct feed *f) { return f->eof || (f->err && feed_end(f) >= f->errat); }

static void fail_at(struct feed *f, int e) {
  f->err = e;
  f->errat = feed_end(f);
}

ssize_t feed_fill(struct feed *f) {
  if (at_end(f)) {
    atomic_store(&f->ended, 1);
    return f->eof ? 0 : -1;
  }
  if (f->cap - f->fill < CHUNK) {
    /* Room is made below the member's start first, and from the member only when there is no other. */
    uint64_t to = f->keep < f->floor ? f->keep : f->floor;
    if (to < f->start || feed_end(f) - to > f->cap - CHUNK)
      to = f->floor;
    size_t drop = to <= f->start ? 0 : to - f->start < f->fill ? (size_t)(to - f->start) : f->fill;
    memmove(f->buf, f->buf + drop, f->fill - drop);
    f->start += drop;
    f->fill -= drop;
  }
  size_t room = f->cap - f->fill < CHUNK ? f->cap - f->fill : CHUNK;
  /* A regular file read again after a failed read ends where that read failed: what it holds beyond is not known. */
  if (f->err && f->errat - feed_end(f) < room)
    room = (size_t)(f->errat - feed_end(f));
  if (room == 0)
    return 0;
  ssize_t n;
  do
    n = f->src->seekable ? pread(f->src->fd, f->buf + f->fill, room, (off_t)(f->src->base + feed_end(f)))
                         : read(f->src->fd, f->buf + f->fill, room);
  while (n < 0 && errno == EINTR);
  if (n < 0)
    fail_at(f, errno);
  else if (n == 0)
    f->eof = 1;
  else
    f->fill += (size_t)n;
  atomic_store(&f->got, feed_end(f));
  if (at_end(f))
    atomic_store(&f->ended, 1);
  return n;
}

/* Up to n bytes of the input at offset 'at', read as far as needed; *avail says how many there are. */
static const unsigned char *feed_at(struct feed *f, uint64_t at, size_t n, size_t *avail) {
  if (feed_end(f) < at + n && !f->src->seekable && !at_end(f))
    input_wait();
  while (feed_end(f) < at + n && feed_fill(f) > 0) {
  }
  *avail = at < f->start || at >= feed_end(f) ? 0 : feed_end(f) - at < n ? (size_t)(feed_end(f) - at) : n;
  return *avail ? f->buf + (at - f->start) : f->buf;
}

int feed_byte(struct feed *f, uint64_t at) {
  size_t avail;
  const unsigned char *p = feed_at(f, at, 1, &avail);
  if (avail == 1)
    return *p;
  return at_end(f) ? -1 : -2;
}

size_t feed_copy(struct feed *f, uint64_t at, unsigned char *b, size_t n) {
  size_t avail;
  const unsigned char *p = feed_at(f, at, n, &avail);
  memcpy(b, p, avail);
  return avail;
}

int feed_has(const struct feed *f, uint64_t at, size_t n) { return feed_end(f) >= at + n || at_end(f); }

/* Starts over at 'at' with nothing read: a regular file read again from there, up to where a read failed. */
static void feed_rewind(struct feed *f, uint64_t at) {
  f->start = f->floor = f->keep = at;
  f->fill = 0;
  f->eof = 0;
  atomic_store(&f->got, at);
  atomic_store(&f->ended, 0);
}

void feed_reset(struct feed *f) {
  f->err = 0;
  f->errat = UINT64_MAX;
  feed_rewind(f, 0);
}

/* Writes what the pipe takes of the input read, also what came before a failed read; once the input will not grow
   and all of it is in the pipe, closes the pipe's end, and the library meets the end of the data. Under the
   lock. */
static void feed_push(struct feed *f) {
  uint64_t sent = atomic_load(&f->sent), end = feed_end(f);
  if (sent < end) {
    ssize_t n = write(f->w, f->buf + (sent - f->start), (size_t)(end - sent));
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      /* The library has closed the stream: it takes nothing more. */
      close(f->w);
      f->w = -1;
      return;
    }
    if (n > 0) {
      sent += (uint64_t)n;
      atomic_store(&f->sent, sent);
      if (sent > KEEP && sent - KEEP > f->floor)
        f->floor = sent - KEEP;
    }
  }
  if (at_end(f) && sent == feed_end(f)) {
    atomic_store(&f->ended, 1);
    close(f->w);
    f->w = -1;
  }
}

/* The thread, for one file: reads the input ahead and feeds the current stream's pipe. */
static void *feed_thread(void *arg) {
  struct feed *f = arg;
  pthread_mutex_lock(&f->lock);
  while (!f->quit) {
    unsigned gen = f->gen;
    uint64_t sent = atomic_load(&f->sent), end = feed_end(f);
    int reading = f->w >= 0 && !at_end(f) && end - sent < f->ahead;
    int writing = f->w >= 0 && sent < end;
    struct pollfd p[3] = {{f->wake[0], POLLIN, 0},
                          {writing ? f->w : -1, POLLOUT, 0},
                          {reading && !f->src->seekable ? f->src->fd : -1, POLLIN, 0}};
    pthread_mutex_unlock(&f->lock);
    /* A regular file is always ready. */
    int polled = poll(p, 3, reading && f->src->seekable ? 0 : -1);
    int failed = polled < 0 && errno != EINTR ? errno : 0;
    if (p[0].revents != 0) {
      char b[64];
      while (read(f->wake[0], b, sizeof b) > 0) {
      }
    }
    pthread_mutex_lock(&f->lock);
    if (f->gen != gen || f->quit)
      continue;
    if (failed)
      fail_at(f, failed);
    if (reading && !at_end(f) && (f->src->seekable || p[2].revents != 0))
      feed_fill(f);
    if (f->w >= 0 && (p[1].revents != 0 || at_end(f)))
      feed_push(f);
  }
  pthread_mutex_unlock(&f->lock);
  return NULL;
}

void feed_take(struct feed *f) { pthread_mutex_lock(&f->lock); }

int stream_start(struct feed *f, uint64_t at) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0)
    return -1;
  if (!f->started && pipe2(f->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  if (!f->started) {
    int e = pthread_create(&f->thread, NULL, feed_thread, f);
    if (e != 0) {
      close(p[0]);
      close(p[1]);
      close(f->wake[0]);
      close(f->wake[1]);
      errno = e;
      return -1;
    }
    f->started = 1;
  }
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  /* Only a regular file can be read again from a place that has left the buffer. */
  assert(f->src->seekable || (at >= f->start && at <= feed_end(f)));
  if (at < f->start || at > feed_end(f))
    feed_rewind(f, at);
  f->keep = f->floor = at;
  atomic_store(&f->sent, at);
  f->r = p[0];
  f->w = p[1];
  snprintf(f->path, sizeof f->path, "/dev/fd/%d", f->r);
  f->gen++;
  /* What is at hand goes in at once, so that the library need not wait for the thread to start. */
  feed_push(f);
  pthread_mutex_unlock(&f->lock);
  (void)!write(f->wake[1], "", 1);
  return 0;
}

void stream_count(struct feed *f, uint64_t *taken, uint64_t *got, int *ended) {
  /* Under the lock, what the thread has put into the pipe and what it has counted agree: the library has read what
     went in less what is still there. */
  pthread_mutex_lock(&f->lock);
  int queued = 0;
  if (ioctl(f->r, FIONREAD, &queued) != 0 || queued < 0)
    queued = 0;
  *taken = atomic_load(&f->sent) - (uint64_t)queued;
  *got = atomic_load(&f->got);
  *ended = atomic_load(&f->ended);
  pthread_mutex_unlock(&f->lock);
}

int stream_stop(struct feed *f) {
  pthread_mutex_lock(&f->lock);
  f->gen++;
  int queued = 0;
  if (ioctl(f->r, FIONREAD, &queued) != 0 || queued < 0)
    queued = 0;
  int failed = f->err && feed_end(f) >= f->errat && atomic_load(&f->sent) - (uint64_t)queued == feed_end(f);
  close(f->r);
  if (f->w >= 0)
    close(f->w);
  f->w = -1;
  return failed;
}

void feed_finish(struct feed *f) {
  f->quit = f->started;
  pthread_mutex_unlock(&f->lock);
  if (!f->started)
    return;
  (void)!write(f->wake[1], "", 1);
  pthread_join(f->thread, NULL);
  close(f->wake[0]);
  close(f->wake[1]);
  f->started = f->quit = 0;
}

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
    }
  }
  return 0;
}

uint32_t recorded_size(const struct source *s) {
  char path[32];
  snprintf(path, sizeof path, "/dev/fd/%d", s->fd);
  return VekGetOrigSize(path);
}
