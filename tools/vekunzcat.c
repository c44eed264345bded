/* vekunzcat.c - vekunzcat: writes the decompressed data of gzip and zip files to standard output. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <inttypes.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vekunz.h>

/* The signatures, flag bits and limits of the two containers, as the library names them. The header checks below
   follow the library's own rules, which are readheader and unzclose in src/stream.cpp: a change there is a change
   here. */
#include "../src/containers.h"

/* Exit statuses, as gzip tools have them; an error outweighs a warning. */
enum { DONE = 0, FAILED = 1, WARNING = 2 };

#define DEFAULT_READ_SIZE 65536u
#define MAX_READ_SIZE 2147483647u /* the largest read the library takes */
#define PROGRESS_DELAY 1.0        /* seconds a file takes before its progress line shows */
#define PROGRESS_INTERVAL 0.2     /* seconds between two progress lines */
#define BAR_WIDTH 20
#define MAX_RATIO 1032u /* deflate's largest expansion of compressed into decompressed bytes */
#define STDIN_NAME "-"

/* The input. vekunzcat reads every file itself and hands the library one member at a time through a pipe, which
   the library opens as /dev/fd/N; a thread of its own keeps the pipe filled while the library decodes. */
#define CHUNK 65536u /* one read of the input */
/* The input kept behind what went into the pipe: the pipe's content and what the library read ahead of a member's
   end, where that end is looked for. */
#define KEEP (1u << 20)
#define FILE_AHEAD (256u << 10) /* how far a regular file is read ahead of the pipe */
/* How far other input is read ahead: far enough that a whole read of the library may be made (see SPEND). */
#define PIPE_AHEAD_MIN (1u << 20)
#define PIPE_AHEAD_MAX (64u << 20)
/* What a read of the library may take of the input: at most SPEND bytes per byte it delivers (deflate needs less
   than 2; a flush after every byte needs 7), and SPEND_SLACK once for the block headers it meets. */
#define SPEND 8u
#define SPEND_SLACK 4096u
/* Decoding that has caught up with the input counts it again only after this many reads, or when more comes. */
#define QUIET_READS 4096u
#define OUT_SIZE 65536u /* the output is written in pieces of this size */

/* Also argv[0] once the run starts: getopt_long names the program by it. */
static char progname[] = "vekunzcat";

struct options {
  int test;
  int list;
  int progress;
  int quiet;
  int verbose;
  int ziptype; /* 0 detect, 1 zip, 2 gzip */
  uint32_t readsize;
};

/* A file operand: the name it is opened by, and the name it is shown by. */
struct input {
  const char *name;
  char *shown;
  int is_stdin;
};

static void usage(FILE *to) {
  fprintf(to,
          "Usage: %s [OPTION]... [FILE]...\n"
          "Write the decompressed data of each gzip file (every member, in order) or zip\n"
          "archive (its first member, which must be deflated) to standard output. With no\n"
          "FILE, or when FILE is -, read standard input from where it stands.\n"
          "\n"
          "  -c, --stdout       write to standard output (what it does anyway)\n"
          "  -t, --test         decompress and verify, write nothing\n"
          "  -l, --list         list compressed size, recorded uncompressed size, ratio\n"
          "                     and name of each file, without decompressing; a gzip\n"
          "                     file records the size of its last member only\n"
          "  -q, --quiet        print no warnings\n"
          "  -v, --verbose      print one line per file: name, sizes, ratio, result\n"
          "  -b SIZE            read SIZE bytes at a time (default 64K; suffixes K, M, G)\n"
          "      --gzip         read every file as a gzip file\n"
          "      --zip          read every file as a zip archive\n"
          "      --progress     show a progress line on standard error once a file has\n"
          "                     taken a second\n"
          "      --no-progress  do not (the default shows one when standard error is a\n"
          "                     terminal and standard output is not, or with -t)\n"
          "  -h, --help         show this help\n"
          "  -V, --version      show the version\n"
          "\n"
          "Zeros after the last gzip member are ignored; any other data after it is a\n"
          "warning, exit status 2. See vekunzcat(1) for the messages and the limits.\n"
          "\n"
          "Exit status: 0 every file verified, 1 an error, 2 a warning and no error.\n",
          progname);
}

static int worse(int status, int outcome) {
  if (status == FAILED || outcome == FAILED)
    return FAILED;
  return status == WARNING || outcome == WARNING ? WARNING : DONE;
}

static uint32_t le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }
static uint64_t le64(const unsigned char *p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

/* ---- Names as they are shown: control characters, backslashes and what is not UTF-8 escaped, so that no name
   can end a line, move the cursor or hide what it is. */

/* The length of the UTF-8 sequence at s (n bytes there), 0 when it is none. */
static size_t utf8_length(const unsigned char *s, size_t n) {
  unsigned c = s[0];
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || len > n)
    return 0;
  /* The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF. */
  unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80, hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < lo || s[1] > hi)
    return 0;
  for (size_t i = 2; i < len; i++)
    if ((s[i] & 0xC0) != 0x80)
      return 0;
  return len;
}

/* The shown form of a name, allocated; null when there is no memory. */
static char *shown_name(const char *name) {
  static const char controls[] = "\a\b\t\n\v\f\r", letters[] = "abtnvfr";
  const unsigned char *s = (const unsigned char *)name;
  size_t n = strlen(name);
  char *out = malloc(4 * n + 1), *q = out;
  if (!out)
    return NULL;
  for (size_t i = 0; i < n;) {
    size_t len = s[i] < 0x80 ? 1 : utf8_length(s + i, n - i);
    /* U+0080 to U+009F are control characters too: a terminal may take one for an escape sequence. */
    int c1 = len == 2 && s[i] == 0xC2 && s[i + 1] < 0xA0;
    const char *ctl = s[i] != 0 ? strchr(controls, s[i]) : NULL;
    if (s[i] == '\\') {
      *q++ = '\\';
      *q++ = '\\';
    } else if (ctl) {
      *q++ = '\\';
      *q++ = letters[ctl - controls];
    } else if (len == 0 || c1 || s[i] < 0x20 || s[i] == 0x7F) {
      q += sprintf(q, "\\x%02X", s[i]);
      len = 1;
    } else {
      memcpy(q, s + i, len);
      q += len;
    }
    i += len ? len : 1;
  }
  *q = '\0';
  return out;
}

/* A shown name is a row of units: an escape, or one character. The bytes of the unit at p. */
static size_t unit_bytes(const char *p) {
  unsigned char c = (unsigned char)p[0];
  if (c == '\\')
    return p[1] == 'x' ? 4 : 2;
  return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

/* The columns of a unit: a character takes one, an escape one per byte. */
static size_t unit_columns(const char *p) { return (unsigned char)p[0] < 0x80 ? unit_bytes(p) : 1; }

static size_t name_columns(const char *s) {
  size_t cols = 0;
  for (; *s; s += unit_bytes(s))
    cols += unit_columns(s);
  return cols;
}

/* The end of a shown name that takes at most 'cols' columns, whole units only. */
static const char *name_tail(const char *s, size_t cols) {
  size_t total = name_columns(s);
  while (*s && total > cols) {
    total -= unit_columns(s);
    s += unit_bytes(s);
  }
  return s;
}

static void report(const struct input *in, const char *what) {
  fprintf(stderr, "%s: %s: %s\n", progname, in->shown, what);
}

static void report_errno(const struct input *in, const char *what) {
  char msg[256];
  snprintf(msg, sizeof msg, "%s: %s", what, strerror(errno));
  report(in, msg);
}

/* ---- Standard output, written in pieces of OUT_SIZE whatever the size of a read. */

static struct {
  unsigned char buf[OUT_SIZE];
  size_t fill;
} out;

static int write_all(const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* Each of these returns -1 with errno when the output failed. */
static int out_flush(void) {
  size_t n = out.fill;
  out.fill = 0;
  return write_all(out.buf, n);
}

static int out_put(const unsigned char *p, size_t n) {
  /* A whole piece or more goes out as it is. */
  if (out.fill == 0 && n >= OUT_SIZE)
    return write_all(p, n);
  while (n > 0) {
    size_t k = n < OUT_SIZE - out.fill ? n : OUT_SIZE - out.fill;
    memcpy(out.buf + out.fill, p, k);
    out.fill += k;
    p += k;
    n -= k;
    if (out.fill == OUT_SIZE && out_flush() != 0)
      return -1;
  }
  return 0;
}

/* Flushes standard output at the end of a run; a closed pipe is not an error. */
static int finish_stdout(void) {
  if (fflush(stdout) == 0 && !ferror(stdout))
    return DONE;
  if (errno == EPIPE)
    return DONE;
  fprintf(stderr, "%s: cannot write to standard output: %s\n", progname, strerror(errno));
  return FAILED;
}

/* ---- The input of one file and the pipe that gives the library one member of it. */

/* An operand opened: standard input as it stands, or the file. A regular file is read with pread from 'base', where
   it stood, so that it can be read again; anything else is read once, as it comes. */
struct source {
  int fd;
  int own; /* opened here, closed at the end */
  int seekable;
  uint64_t base;
  uint64_t size; /* a regular file's size from base */
};

/* The input read so far, offsets counted from the source's start: the bytes [start, start + fill) are in buf. The
   thread and the decoding share it under the lock: the thread holds it but while it polls, and the decoding from the
   end of a stream to the start of the next. While a stream runs, the decoding counts the input under the lock, and
   reads only the three atomics, which change under it, without. */
struct feed {
  const struct source *src;
  unsigned char *buf;
  size_t cap;
  uint64_t start;
  size_t fill;
  uint64_t floor;      /* bytes below it may be dropped */
  uint64_t ahead;      /* the thread reads at most this far ahead of 'sent' */
  uint64_t pipe_ahead; /* 'ahead' for an input that is not a regular file */
  int eof;
  int err;     /* errno of a failed read of the input */
  int r, w;    /* the current stream's pipe; w is -1 when no stream is fed */
  int wake[2]; /* a byte here wakes the thread from its poll */
  pthread_t thread;
  int started;  /* the thread runs for this file */
  int quit;     /* the thread is to end */
  unsigned gen; /* counts the changes of stream, so that the thread drops what it polled for the one before */
  pthread_mutex_t lock;
  char path[32];         /* /dev/fd/N of r, which the library opens */
  _Atomic uint64_t sent; /* the input up to here has gone into the pipe */
  _Atomic uint64_t got;  /* start + fill */
  _Atomic int ended;     /* eof or err: the input will not grow */
};

static uint64_t feed_end(const struct feed *f) { return f->start + f->fill; }

/* Reads one chunk of the input into the buffer, making room below 'floor' when it is full. Returns the bytes read,
   0 at the end of the input or when there is no room, -1 after a read error. */
static ssize_t feed_fill(struct feed *f) {
  if (f->eof || f->err)
    return 0;
  if (f->cap - f->fill < CHUNK && f->floor > f->start) {
    size_t drop = f->floor - f->start < f->fill ? (size_t)(f->floor - f->start) : f->fill;
    memmove(f->buf, f->buf + drop, f->fill - drop);
    f->start += drop;
    f->fill -= drop;
  }
  size_t room = f->cap - f->fill < CHUNK ? f->cap - f->fill : CHUNK;
  if (room == 0)
    return 0;
  ssize_t n;
  do
    n = f->src->seekable ? pread(f->src->fd, f->buf + f->fill, room, (off_t)(f->src->base + feed_end(f)))
                         : read(f->src->fd, f->buf + f->fill, room);
  while (n < 0 && errno == EINTR);
  if (n < 0)
    f->err = errno;
  else if (n == 0)
    f->eof = 1;
  else
    f->fill += (size_t)n;
  atomic_store(&f->got, feed_end(f));
  if (n <= 0)
    atomic_store(&f->ended, 1);
  return n;
}

/* Up to n bytes of the input at offset 'at', read as far as needed; *avail says how many there are. */
static const unsigned char *feed_at(struct feed *f, uint64_t at, size_t n, size_t *avail) {
  while (feed_end(f) < at + n && feed_fill(f) > 0) {
  }
  *avail = at < f->start || at >= feed_end(f) ? 0 : feed_end(f) - at < n ? (size_t)(feed_end(f) - at) : n;
  return *avail ? f->buf + (at - f->start) : f->buf;
}

/* The byte at 'at': -1 past the end of the input, -2 when the buffer cannot reach it. */
static int feed_byte(struct feed *f, uint64_t at) {
  size_t avail;
  const unsigned char *p = feed_at(f, at, 1, &avail);
  if (avail == 1)
    return *p;
  return f->eof || f->err ? -1 : -2;
}

/* Copies up to n bytes at 'at'; the number copied. */
static size_t feed_copy(struct feed *f, uint64_t at, unsigned char *b, size_t n) {
  size_t avail;
  const unsigned char *p = feed_at(f, at, n, &avail);
  memcpy(b, p, avail);
  return avail;
}

/* Starts over at 'at' with nothing read: a regular file read again from there. */
static void feed_rewind(struct feed *f, uint64_t at) {
  f->start = f->floor = at;
  f->fill = 0;
  f->eof = f->err = 0;
  atomic_store(&f->got, at);
  atomic_store(&f->ended, 0);
}

/* Writes what the pipe takes of the input read; once the input has ended and all of it is in the pipe, or the
   input failed, closes the pipe's end, and the library meets the end of the data. Under the lock. */
static void feed_push(struct feed *f) {
  uint64_t sent = atomic_load(&f->sent), end = feed_end(f);
  if (sent < end && !f->err) {
    ssize_t n = write(f->w, f->buf + (sent - f->start), (size_t)(end - sent));
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      f->err = errno;
    if (n > 0) {
      sent += (uint64_t)n;
      atomic_store(&f->sent, sent);
      if (sent > KEEP && sent - KEEP > f->floor)
        f->floor = sent - KEEP;
    }
  }
  if ((f->eof && sent == feed_end(f)) || f->err) {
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
    int reading = f->w >= 0 && !f->eof && !f->err && end - sent < f->ahead;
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
      f->err = failed;
    if (reading && !f->err && (f->src->seekable || p[2].revents != 0))
      feed_fill(f);
    if (f->w >= 0 && (p[1].revents != 0 || f->eof || f->err))
      feed_push(f);
  }
  pthread_mutex_unlock(&f->lock);
  return NULL;
}

/* The decoding holds the lock but while a stream runs: from here to the first stream_start, and from each
   stream_stop to the next stream_start or feed_finish. */
static void feed_take(struct feed *f) { pthread_mutex_lock(&f->lock); }

/* Makes the pipe of a stream that starts at 'at' (already in the buffer, or still to be read), fills it with what
   the buffer holds, and has the thread feed it the rest; 0, or -1 with errno (the lock is still held then). */
static int stream_start(struct feed *f, uint64_t at) {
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
  f->floor = at;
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

/* Takes the lock back once the library has closed the stream, and closes the pipe; returns how far the library
   read the input. */
static uint64_t stream_stop(struct feed *f) {
  pthread_mutex_lock(&f->lock);
  f->gen++;
  int queued = 0;
  if (ioctl(f->r, FIONREAD, &queued) != 0 || queued < 0)
    queued = 0;
  close(f->r);
  if (f->w >= 0)
    close(f->w);
  f->w = -1;
  return atomic_load(&f->sent) - (uint64_t)queued;
}

/* Ends the thread at the end of a file, and gives up the lock. */
static void feed_finish(struct feed *f) {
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

/* Reads n bytes at offset 'at' of a regular file: whether they were there. */
static int read_at(const struct source *s, uint64_t at, unsigned char *b, size_t n) {
  return pread(s->fd, b, n, (off_t)(s->base + at)) == (ssize_t)n;
}

/* ---- The header of a member, read before the library reads it: why the library will refuse it, and for a listing
   the sizes it records. */

enum { CT_NEITHER, CT_GZIP, CT_ZIP };

enum {
  RF_NONE,
  RF_EMPTY,
  RF_NOT_GZIP_OR_ZIP,
  RF_NOT_GZIP,
  RF_NOT_ZIP,
  RF_EMPTY_ZIP,
  RF_ZIP_PREFIX,
  RF_GZIP_SHORT,
  RF_GZIP_FHCRC,
  RF_GZIP_FLAGS,
  RF_GZIP_METHOD,
  RF_ZIP_SHORT,
  RF_ZIP_ENCRYPTED,
  RF_ZIP_UTF8,
  RF_ZIP_FLAGS,
  RF_ZIP_LONG,
  RF_ZIP_DIRECTORY,
  RF_ZIP_STORED,
  RF_ZIP_METHOD,
  RF_COUNT
};

/* Each text is a format over (unsigned value, const char *method name); most use neither. */
static const char *const refusal_text[RF_COUNT] = {
    [RF_EMPTY] = "empty file",
    [RF_NOT_GZIP_OR_ZIP] = "not a gzip or zip file",
    [RF_NOT_GZIP] = "not a gzip file",
    [RF_NOT_ZIP] = "not a zip file",
    [RF_EMPTY_ZIP] = "empty zip archive",
    [RF_ZIP_PREFIX] = "data before the first zip record",
    [RF_GZIP_SHORT] = "the file ends inside the gzip header",
    [RF_GZIP_FHCRC] = "gzip header CRC (FHCRC) is not supported",
    [RF_GZIP_FLAGS] = "gzip header has reserved flag bits set (0x%02X)",
    [RF_GZIP_METHOD] = "gzip member uses compression method %u, only deflate (8) is read",
    [RF_ZIP_SHORT] = "the file ends inside the zip local header",
    [RF_ZIP_ENCRYPTED] = "zip member is encrypted (flag bit 0), which is not supported",
    [RF_ZIP_UTF8] = "zip member uses UTF-8 names (flag bit 11), which is not supported",
    [RF_ZIP_FLAGS] = "zip member has general purpose flag bits 0x%04X set, which are not supported",
    [RF_ZIP_LONG] = "zip member's name and extra field are longer than %u bytes, which is not supported",
    [RF_ZIP_DIRECTORY] = "the first zip entry is a directory, not a file",
    [RF_ZIP_STORED] = "zip member is stored (method 0), only deflated members are read",
    [RF_ZIP_METHOD] = "zip member uses compression method %u%s, only deflated members are read",
};

static const struct {
  uint16_t method;
  const char *name;
} zip_methods[] = {{9, " (Deflate64)"}, {12, " (bzip2)"}, {14, " (LZMA)"},          {93, " (Zstandard)"},
                   {95, " (xz)"},       {98, " (PPMd)"},  {99, " (AES encryption)"}};

static const char *zip_method_name(unsigned method) {
  for (size_t i = 0; i < sizeof zip_methods / sizeof zip_methods[0]; i++)
    if (zip_methods[i].method == method)
      return zip_methods[i].name;
  return "";
}

/* A member's header as read ahead of the library. */
struct peek {
  int container;   /* CT_*, what the library reads the member as */
  int refusal;     /* RF_*: why the library will refuse it */
  unsigned value;  /* the header field that the refusal names */
  uint64_t hdrlen; /* gzip: the header's length; 0 when it is too long to be read ahead */
  int zip64;       /* a zip member whose length the library checks against a field not holding it */
  int sizes_after; /* zip: the sizes follow the data (flag bit 3) */
  int have_usize;  /* zip: usize is the member's recorded uncompressed size */
  uint64_t usize;
};

static void refusal_message(const struct peek *pk, char *msg, size_t len) {
  snprintf(msg, len, refusal_text[pk->refusal], pk->value, zip_method_name(pk->value));
}

/* The end of central directory record of a zip archive: total entries, directory size and offset. */
struct eocd {
  uint64_t at;
  uint32_t entries;
  uint32_t dirsize;
  uint32_t dirat;
};

static int find_eocd(const struct source *s, struct eocd *e) {
  static unsigned char tail[65535 + 22];
  if (s->size < 22)
    return 0;
  size_t n = s->size < sizeof tail ? (size_t)s->size : sizeof tail;
  uint64_t base = s->size - n;
  if (!read_at(s, base, tail, n))
    return 0;
  for (size_t i = n - 22 + 1; i-- > 0;) {
    const unsigned char *p = tail + i;
    if (le32(p) == ZIP_END_SIG && i + 22 + le16(p + 20) == n) {
      e->at = base + i;
      e->entries = le16(p + 10);
      e->dirsize = le32(p + 12);
      e->dirat = le32(p + 16);
      return 1;
    }
  }
  return 0;
}

/* The 8-byte size that leads a zip64 extended information field (tag 1) in an extra field; 0 when none. */
static int zip64_field(const unsigned char *extra, size_t len, uint64_t *size) {
  for (size_t at = 0; at + 4 <= len;) {
    uint32_t tag = le16(extra + at), n = le16(extra + at + 2);
    if (at + 4 + n > len)
      return 0;
    if (tag == 1) {
      if (n < 8)
        return 0;
      *size = le64(extra + at + 4);
      return 1;
    }
    at += 4 + n;
  }
  return 0;
}

/* The uncompressed size that the central directory's first entry records, when that entry is the member at the
   start of the file (the only one the library reads). */
static int zip_directory_usize(const struct source *s, uint64_t *usize) {
  static unsigned char extra[65535];
  unsigned char b[56];
  struct eocd e;
  if (!find_eocd(s, &e))
    return 0;
  uint64_t dirat = e.dirat;
  if (dirat == 0xFFFFFFFF) {
    /* zip64: the locator before the record points to the zip64 record, which holds the offset. */
    if (e.at < 20 || !read_at(s, e.at - 20, b, 20) || le32(b) != ZIP64_LOCATOR_SIG)
      return 0;
    if (!read_at(s, le64(b + 8), b, 56) || le32(b) != ZIP64_END_SIG)
      return 0;
    dirat = le64(b + 48);
  }
  if (!read_at(s, dirat, b, 46) || le32(b) != ZIP_CENTRAL_SIG)
    return 0;
  uint32_t n = le16(b + 28), m = le16(b + 30), offset = le32(b + 42);
  *usize = le32(b + 24);
  if (offset != 0 && offset != 0xFFFFFFFF)
    return 0;
  return *usize != 0xFFFFFFFF || (read_at(s, dirat + 46 + n, extra, m) && zip64_field(extra, m, usize));
}

/* Records the first reason found: the one the library meets first. */
static void refuse(struct peek *pk, int refusal, unsigned value) {
  if (pk->refusal == RF_NONE) {
    pk->refusal = refusal;
    pk->value = value;
  }
}

static void peek_gzip(struct feed *f, uint64_t at, struct peek *pk) {
  unsigned char h[GZ_HEADER_SIZE] = {0};
  size_t got = feed_copy(f, at, h, sizeof h);
  pk->container = CT_GZIP;
  if (got < 4) {
    refuse(pk, RF_GZIP_SHORT, 0);
    return;
  }
  unsigned flg = h[3];
  if (flg & GZ_FHCRC)
    refuse(pk, RF_GZIP_FHCRC, 0);
  if (flg & GZ_FRESERVED)
    refuse(pk, RF_GZIP_FLAGS, flg & GZ_FRESERVED);
  /* 1 the header is all there, -1 the input ends inside it, 0 it is longer than can be read ahead. */
  int whole = got == GZ_HEADER_SIZE ? 1 : -1;
  uint64_t p = at + GZ_HEADER_SIZE;
  if (whole > 0 && (flg & GZ_FEXTRA)) {
    unsigned char x[2];
    whole = feed_copy(f, p, x, 2) == 2 ? 1 : -1;
    p += 2 + le16(x);
    int last = whole > 0 && le16(x) > 0 ? feed_byte(f, p - 1) : 0;
    if (last < 0)
      whole = last == -1 ? -1 : 0;
  }
  /* The stored name and the comment, each up to its zero byte. */
  for (unsigned flag = GZ_FNAME; whole > 0 && flag <= GZ_FCOMMENT; flag <<= 1) {
    if (!(flg & flag))
      continue;
    int c;
    do
      c = feed_byte(f, p++);
    while (c > 0);
    if (c < 0)
      whole = c == -1 ? -1 : 0;
  }
  if (whole < 0)
    refuse(pk, RF_GZIP_SHORT, 0);
  pk->hdrlen = whole > 0 ? p - at : 0;
  if (h[2] != ZM_DEFLATE)
    refuse(pk, RF_GZIP_METHOD, h[2]);
}

static void peek_zip(struct feed *f, uint64_t at, struct peek *pk) {
  static unsigned char extra[65535];
  unsigned char h[ZIP_LOCAL_SIZE];
  pk->container = CT_ZIP;
  if (feed_copy(f, at, h, sizeof h) < sizeof h) {
    refuse(pk, RF_ZIP_SHORT, 0);
    return;
  }
  uint32_t flags = le16(h + 6), method = le16(h + 8), n = le16(h + 26), m = le16(h + 28);
  if (flags & ZIP_FENCRYPTED)
    refuse(pk, RF_ZIP_ENCRYPTED, 0);
  if ((flags & ZIP_FUNREAD) == ZIP_FUTF8)
    refuse(pk, RF_ZIP_UTF8, 0);
  if (flags & ZIP_FUNREAD)
    refuse(pk, RF_ZIP_FLAGS, flags & ZIP_FUNREAD);
  if (n + m > ZIP_NAMES_MAX)
    refuse(pk, RF_ZIP_LONG, ZIP_NAMES_MAX);
  uint64_t name = at + ZIP_LOCAL_SIZE;
  unsigned char last = 0;
  if ((n > 0 && feed_copy(f, name + n - 1, &last, 1) != 1) || feed_copy(f, name + n, extra, m) != m) {
    refuse(pk, RF_ZIP_SHORT, 0);
    return;
  }
  /* A directory, stored or deflated, holds no data: the member the archive is about comes after it. */
  if (last == '/')
    refuse(pk, RF_ZIP_DIRECTORY, 0);
  if (method == ZM_STORED)
    refuse(pk, RF_ZIP_STORED, 0);
  if (method != ZM_DEFLATE)
    refuse(pk, RF_ZIP_METHOD, method);

  uint64_t size64;
  int has_zip64 = zip64_field(extra, m, &size64);
  if (flags & ZIP_FDESCRIPTOR) {
    /* The sizes follow the data, 8 bytes each when the header has a zip64 field. */
    pk->zip64 = has_zip64;
    pk->sizes_after = 1;
  } else if (le32(h + 22) == 0xFFFFFFFF) {
    pk->zip64 = 1;
    pk->have_usize = has_zip64;
    pk->usize = size64;
  } else {
    pk->have_usize = 1;
    pk->usize = le32(h + 22);
  }
}

/* Reads the header of the member at 'at' ahead of the library, as 'ziptype' selects the container. */
static void peek_member(struct feed *f, uint64_t at, int ziptype, struct peek *pk) {
  memset(pk, 0, sizeof *pk);
  unsigned char m[4] = {0};
  size_t got = feed_copy(f, at, m, 4);
  int zip = got == 4 && le32(m) == ZIP_LOCAL_SIG, gzip = got >= 2 && le16(m) == GZ_MAGIC;
  struct eocd e;
  if (got == 0)
    refuse(pk, RF_EMPTY, 0);
  else if (zip && ziptype != 2)
    peek_zip(f, at, pk);
  else if (gzip && ziptype != 1)
    peek_gzip(f, at, pk);
  else if (ziptype != 2 && f->src->seekable && find_eocd(f->src, &e))
    refuse(pk, e.entries == 0 ? RF_EMPTY_ZIP : RF_ZIP_PREFIX, 0);
  else
    refuse(pk, ziptype == 1 ? RF_NOT_ZIP : ziptype == 2 ? RF_NOT_GZIP : RF_NOT_GZIP_OR_ZIP, 0);
}

/* ---- Opening an operand. */

/* Standard input from a terminal holds no compressed data, so it is never waited for. */
static int refuse_terminal(const struct input *in) {
  if (!in->is_stdin || !isatty(STDIN_FILENO))
    return 0;
  report(in, "compressed data is not read from a terminal");
  return 1;
}

static void close_source(struct source *s) {
  if (s->own)
    close(s->fd);
}

/* Opens an operand once: everything about the file (its data, its size, its header) is then read from this one
   open file, whatever happens to its name meanwhile. 0, or -1 once the reason is reported. */
static int open_source(const struct input *in, struct source *s) {
  memset(s, 0, sizeof *s);
  if (refuse_terminal(in))
    return -1;
  s->fd = in->is_stdin ? STDIN_FILENO : open(in->name, O_RDONLY | O_CLOEXEC);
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

/* The library's size query of the open file: its last four bytes. */
static uint32_t recorded_size(const struct source *s) {
  char path[32];
  snprintf(path, sizeof path, "/dev/fd/%d", s->fd);
  return VekGetOrigSize(path);
}

/* ---- The progress line. */

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A byte count in binary units, like "6760 B" or "1.5 MiB". */
static void human(char *out_text, size_t outlen, double n) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  unsigned u = 0;
  while (n >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
    n /= 1024;
    u++;
  }
  if (u == 0)
    snprintf(out_text, outlen, "%.0f %s", n, units[u]);
  else
    snprintf(out_text, outlen, "%.1f %s", n, units[u]);
}

/* The progress line of the file being decompressed: shown once the file has taken PROGRESS_DELAY. */
struct progress {
  int on;
  const char *name; /* shown form */
  uint32_t total;   /* 0: no plausible total */
  double start;
  double last;
  uint64_t checked; /* the count when the clock was last looked at */
  size_t width;     /* columns of the line on the terminal, 0 when none is shown */
};

/* The columns of the terminal on standard error; 0 when unknown. */
static size_t columns(void) {
  struct winsize ws;
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

static void progress_show(struct progress *p, uint64_t done, double t) {
  enum { VARIANTS = 4, ROOM = 500 };
  char size[32], rate[32], figures[VARIANTS][128], line[4 * ROOM + 128];
  double elapsed = t - p->start;
  human(size, sizeof size, (double)done);
  human(rate, sizeof rate, elapsed > 0 ? (double)done / elapsed : 0);
  /* The figures, from all of them to the fewest: a narrow terminal drops the bar, then the rate. */
  if (p->total != 0 && done <= p->total) {
    unsigned pct = (unsigned)(done * 100 / p->total);
    unsigned fill = (unsigned)(done * BAR_WIDTH / p->total);
    char bar[BAR_WIDTH + 1];
    memset(bar, '#', fill);
    memset(bar + fill, '.', BAR_WIDTH - fill);
    bar[BAR_WIDTH] = '\0';
    snprintf(figures[0], sizeof figures[0], ": %s, %s/s, %3u%% [%s]", size, rate, pct, bar);
    snprintf(figures[1], sizeof figures[1], ": %s, %s/s, %3u%%", size, rate, pct);
    snprintf(figures[2], sizeof figures[2], ": %s, %3u%%", size, pct);
  } else {
    snprintf(figures[0], sizeof figures[0], ": %s, %s/s", size, rate);
    snprintf(figures[1], sizeof figures[1], ": %s", size);
    snprintf(figures[2], sizeof figures[2], ": %s", size);
  }
  snprintf(figures[3], sizeof figures[3], ": %s", size);
  /* A line as wide as the terminal would wrap, and the next one could not overwrite it: the name gives way first,
     keeping its end, then the figures. */
  size_t cols = columns(), room = ROOM, ncols = name_columns(p->name);
  if (cols > 1 && cols - 1 < room)
    room = cols - 1;
  int i;
  for (i = 0; i < VARIANTS; i++) {
    size_t fcols = strlen(figures[i]);
    if (ncols + fcols <= room) {
      snprintf(line, sizeof line, "%s%s", p->name, figures[i]);
      break;
    }
    if (fcols + 4 <= room) {
      snprintf(line, sizeof line, "...%s%s", name_tail(p->name, room - fcols - 3), figures[i]);
      break;
    }
  }
  if (i == VARIANTS)
    snprintf(line, sizeof line, "%.*s", (int)room, figures[VARIANTS - 1]);
  size_t shown = name_columns(line);
  fprintf(stderr, "\r%s%*s", line, shown < p->width ? (int)(p->width - shown) : 0, "");
  p->width = shown;
  p->last = t;
}

static void progress_update(struct progress *p, uint64_t done) {
  /* The clock is read every 64 KiB, so that reads of a byte cost no more with the line than without. */
  if (!p->on || done - p->checked < 65536)
    return;
  p->checked = done;
  double t = now();
  if (t - p->start >= PROGRESS_DELAY && (p->width == 0 || t - p->last >= PROGRESS_INTERVAL))
    progress_show(p, done, t);
}

/* Blanks the line shown, so that the terminal is as it was and a message can follow. */
static void progress_clear(struct progress *p) {
  if (p->on && p->width != 0)
    fprintf(stderr, "\r%*s\r", (int)p->width, "");
  p->width = 0;
}

/* ---- Decoding one file. */

/* One file's result as the run reports it. */
struct outcome {
  int status;
  const char *what; /* the message, null when there is nothing to say */
  uint64_t size;    /* the input's size: a regular file's, or what was read */
  uint64_t done;    /* bytes decoded */
};

/* The one stderr line of a file: as -q and -v have it. */
static int conclude(const struct input *in, const struct options *o, const struct outcome *r) {
  if (o->verbose) {
    char sizes[96];
    int len = snprintf(sizes, sizeof sizes, "%" PRIu64 " -> %" PRIu64 " bytes", r->size, r->done);
    if (r->done != 0)
      snprintf(sizes + len, sizeof sizes - (size_t)len, ", %.1f%%",
               100.0 * ((double)r->done - (double)r->size) / (double)r->done);
    fprintf(stderr, "%s: %s: %s, %s\n", progname, in->shown, sizes, r->what ? r->what : "OK");
  } else if (r->what && !(o->quiet && r->status == WARNING))
    fprintf(stderr, "%s: %s: %s\n", progname, in->shown, r->what);
  return r->status;
}

/* A file being decoded. */
struct run {
  const struct options *o;
  struct feed *f;
  unsigned char *buf; /* one read */
  struct progress p;
  uint64_t done;   /* bytes decoded from the file */
  uint64_t member; /* of them, the current member's */
  int out_err;     /* errno of the failed output, 0 while it works */
  char msg[256];
};

/* A member's stream read to its end, read until it failed, or stopped by the output. */
enum { STREAM_ENDED, STREAM_FAILED, STREAM_STOPPED };

static int deliver(struct run *r, const unsigned char *p, size_t n) {
  if (!r->o->test && out_put(p, n) != 0) {
    r->out_err = errno;
    return -1;
  }
  r->member += n;
  r->done += n;
  progress_update(&r->p, r->done);
  return 0;
}

/* What input a read from a pipe may take. A read that reaches the end of a truncated input fails and delivers
   nothing, so a read is only as large as the input known to follow what the library has read allows: then only a
   read of 1 byte can meet the end, and every byte that decodes is written. */
struct budget {
  uint64_t left;  /* input bytes that the reads may still take, SPEND per byte */
  uint64_t seen;  /* the input read when it was last counted */
  unsigned quiet; /* reads of 1 byte to make before counting again, unless more input comes */
  int final;      /* the input has ended and the library has read all of it: the reads are of 1 byte from now on */
  int flush;      /* the decoding has caught up with an input that has stalled: what is decoded is written out */
};

static uint32_t pipe_read_size(struct feed *f, uint32_t readsize, struct budget *b) {
  uint64_t want = (uint64_t)SPEND * readsize;
  b->flush = 0;
  if (b->left < want && !b->final) {
    uint64_t got = atomic_load(&f->got);
    if (b->quiet > 0 && got == b->seen)
      b->quiet--;
    else {
      /* Under the lock, what the thread has put into the pipe and what it has counted agree: the library has read
         what went in less what is still there. */
      pthread_mutex_lock(&f->lock);
      int queued = 0;
      if (ioctl(f->r, FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
      uint64_t libread = atomic_load(&f->sent) - (uint64_t)queued;
      got = atomic_load(&f->got);
      int ended = atomic_load(&f->ended);
      pthread_mutex_unlock(&f->lock);
      uint64_t margin = got > libread ? got - libread : 0;
      b->left = margin > SPEND_SLACK ? margin - SPEND_SLACK : 0;
      b->seen = got;
      b->final = ended && b->left == 0;
      int caught_up = b->left < want && !ended;
      /* The input has stalled, and not merely the thread that reads it, when nothing is ready to be read. */
      int ready = 0;
      b->flush = caught_up && (ioctl(f->src->fd, FIONREAD, &ready) != 0 || ready <= 0);
      b->quiet = caught_up ? QUIET_READS : 0;
    }
  }
  uint64_t len = b->left / SPEND;
  len = len > readsize ? readsize : len == 0 ? 1 : len;
  b->left = b->left > SPEND * len ? b->left - SPEND * len : 0;
  return (uint32_t)len;
}

/* The message of a read that failed with errno e. */
static void read_failure(struct run *r, int e) {
  if (e == ENOMEM)
    snprintf(r->msg, sizeof r->msg, "out of memory after %" PRIu64 " bytes", r->done);
  else if (r->f->err)
    snprintf(r->msg, sizeof r->msg, "cannot read: %s", strerror(r->f->err));
  else
    snprintf(r->msg, sizeof r->msg, "corrupt or truncated data after %" PRIu64 " bytes", r->done);
}

/* After a failed read of a regular file: the member decoded again from its start, what was written skipped and
   the rest read a byte at a time up to the failure, so that every byte that decodes is written. */
static void redecode(struct run *r, uint64_t at, int ziptype) {
  uint64_t skip = r->member, redone = 0;
  if (stream_start(r->f, at) != 0)
    return;
  if (VekUnzOpen(r->f->path, ziptype) == 0) {
    while (redone < skip) {
      uint32_t len = skip - redone < r->o->readsize ? (uint32_t)(skip - redone) : r->o->readsize;
      if (VekUnzRead(r->buf, len) != (int)len)
        break;
      redone += len;
    }
    while (redone == skip && VekUnzRead(r->buf, 1) == 1 && deliver(r, r->buf, 1) == 0) {
    }
  }
  VekUnzClose();
  stream_stop(r->f);
}

/* Decodes the member at 'at': the close's result in *closed, and how far the library read the input in *libread,
   when the stream ended; the message in r->msg when it failed. */
static int decode_member(struct run *r, uint64_t at, int ziptype, int *closed, uint64_t *libread) {
  struct feed *f = r->f;
  r->member = 0;
  if (stream_start(f, at) != 0) {
    snprintf(r->msg, sizeof r->msg, "%s", errno == ENOMEM || errno == EAGAIN ? "out of memory" : strerror(errno));
    return STREAM_FAILED;
  }
  errno = 0;
  int opened = VekUnzOpen(f->path, ziptype);
  if (opened != 0) {
    int e = errno;
    if (opened == 1)
      VekUnzClose();
    stream_stop(f);
    if (opened == 1)
      snprintf(r->msg, sizeof r->msg, "out of memory");
    else
      snprintf(r->msg, sizeof r->msg, "cannot open %s: %s", f->path, strerror(e));
    return STREAM_FAILED;
  }
  struct budget b = {0, 0, 0, 0, 0};
  for (;;) {
    uint32_t len = f->src->seekable ? r->o->readsize : pipe_read_size(f, r->o->readsize, &b);
    if (b.flush && !r->o->test && out_flush() != 0) {
      r->out_err = errno;
      VekUnzClose();
      stream_stop(f);
      return STREAM_STOPPED;
    }
    errno = 0;
    int n = VekUnzRead(r->buf, len);
    if (n < 0) {
      int e = errno;
      VekUnzClose();
      *libread = stream_stop(f);
      if (f->src->seekable && len > 1 && e != ENOMEM)
        redecode(r, at, ziptype);
      if (r->out_err)
        return STREAM_STOPPED;
      read_failure(r, e);
      return STREAM_FAILED;
    }
    if (deliver(r, r->buf, (size_t)n) != 0) {
      VekUnzClose();
      stream_stop(f);
      return STREAM_STOPPED;
    }
    if ((uint32_t)n < len)
      break;
  }
  *closed = VekUnzClose();
  *libread = stream_stop(f);
  return STREAM_ENDED;
}

/* What the close says of a member read to its end: the outcome, with its message in *what. */
static int close_outcome(int closed, struct run *r, const struct peek *pk, const char **what) {
  *what = NULL;
  switch (closed) {
  case 0:
    return DONE;
  case 5:
    *what = "warning: the member is not followed by a zip central directory (damaged or unusual archive)";
    return WARNING;
  case 6:
    *what = "warning: the archive holds further members; only the first was decompressed";
    return WARNING;
  case -1:
    if (pk->zip64)
      *what = r->o->test ? "zip64 member: the data was decoded but its length cannot be verified"
                         : "zip64 member: the data was written but its length cannot be verified";
    else
      *what = "CRC-32 or length does not match: the data is damaged or the file truncated";
    return FAILED;
  default:
    snprintf(r->msg, sizeof r->msg, "unexpected result %d when closing", closed);
    *what = r->msg;
    return FAILED;
  }
}

/* What follows a gzip member that verified. */
enum { NEXT_MEMBER, NEXT_END, NEXT_TRAILING, NEXT_LOST, NEXT_READ_ERROR };

/* Whether the input from its end as read so far on is zeros to its end: 1 or 0, -1 after a read error. */
static int rest_is_zero(struct feed *f) {
  for (;;) {
    uint64_t at = feed_end(f);
    f->floor = at;
    ssize_t n = feed_fill(f);
    if (n <= 0)
      return n < 0 ? -1 : 1;
    for (uint64_t i = at; i < feed_end(f); i++)
      if (f->buf[i - f->start] != 0)
        return 0;
  }
}

/* Reads the rest of the input and drops it. */
static void drain(struct feed *f) {
  do
    f->floor = feed_end(f);
  while (feed_fill(f) > 0);
}

/* The first place p from 'from' to 'to' (in the buffer) where the four bytes before p are 'isize', little-endian;
   0 when there is none. */
static uint64_t length_at(const struct feed *f, uint64_t from, uint64_t to, uint32_t isize) {
  const unsigned char want[4] = {(unsigned char)isize, (unsigned char)(isize >> 8), (unsigned char)(isize >> 16),
                                 (unsigned char)(isize >> 24)};
  for (uint64_t p = from; p <= to;) {
    const unsigned char *q = memchr(f->buf + (p - 4 - f->start), want[0], (size_t)(to - p + 1));
    if (!q)
      return 0;
    p = f->start + (uint64_t)(q - f->buf) + 4;
    if (memcmp(q, want, 4) == 0)
      return p;
    p++;
  }
  return 0;
}

/* Finds where the member at 'at' ended: the library read it to 'libread', and its trailer ends with the length it
   delivered, modulo 2^32. The member ends at the first place, after a header and the least deflate data, where that
   length is followed by the next member's signature; when there is none, the member was the last, followed by
   zeros up to the end of the input, by nothing, or by other data. */
static int find_next(struct feed *f, uint64_t at, uint64_t hdrlen, uint32_t isize, uint64_t libread, uint64_t *next) {
  uint64_t lo = at + (hdrlen ? hdrlen : GZ_HEADER_SIZE) + 2 + GZ_TRAILER_SIZE;
  if (lo < f->start + 4)
    lo = f->start + 4;
  f->floor = lo - 4;
  uint64_t hi = libread < feed_end(f) ? libread : feed_end(f), first = length_at(f, lo, hi, isize);
  if (first == 0)
    return NEXT_LOST;
  for (uint64_t p = first; p != 0; p = p < hi ? length_at(f, p + 1, hi, isize) : 0) {
    unsigned char m[2];
    if (feed_copy(f, p, m, 2) == 2 && le16(m) == GZ_MAGIC) {
      *next = p;
      return NEXT_MEMBER;
    }
  }
  uint64_t zeros = feed_end(f);
  while (zeros > first && f->buf[zeros - 1 - f->start] == 0)
    zeros--;
  hi = libread < feed_end(f) ? libread : feed_end(f);
  if (zeros > hi || length_at(f, zeros, hi, isize) == 0)
    return NEXT_TRAILING;
  int z = rest_is_zero(f);
  return z < 0 ? NEXT_READ_ERROR : z ? NEXT_END : NEXT_TRAILING;
}

/* Decompresses one file; *stop is set when the output is gone, so no further file is worth doing. 'later_stdin':
   standard input is named again later, so it is read to its end here. */
static int cat_file(const struct input *in, const struct options *o, struct feed *f, unsigned char *buf,
                    int later_stdin, int *stop) {
  struct source src;
  if (open_source(in, &src) != 0)
    return FAILED;
  f->src = &src;
  f->ahead = src.seekable ? FILE_AHEAD : f->pipe_ahead;
  feed_take(f);
  feed_rewind(f, 0);
  struct run r = {o, f, buf, {o->progress, in->shown, 0, 0, 0, 0, 0}, 0, 0, 0, ""};
  struct outcome res = {DONE, NULL, 0, 0};
  struct peek pk;
  peek_member(f, 0, o->ziptype, &pk);
  if (pk.refusal != RF_NONE) {
    refusal_message(&pk, r.msg, sizeof r.msg);
    res.status = FAILED;
    res.what = r.msg;
  }
  if (r.p.on) {
    /* The gzip trailer's size is a total only for a gzip file of one member, which a second member shows it was
       not. Nor can deflate data grow by more than MAX_RATIO to 1, so a larger recorded size is none (a truncated
       file ends in arbitrary bytes). */
    if (src.seekable && pk.container == CT_GZIP) {
      r.p.total = recorded_size(&src);
      if (r.p.total > src.size * MAX_RATIO)
        r.p.total = 0;
    }
    r.p.start = now();
    r.p.last = r.p.start;
  }

  uint64_t at = 0;
  int ziptype = pk.container == CT_ZIP ? 1 : 2;
  while (res.status == DONE) {
    int closed = 0;
    uint64_t libread = 0, next;
    int ended = decode_member(&r, at, ziptype, &closed, &libread);
    if (ended == STREAM_STOPPED)
      break;
    if (ended == STREAM_FAILED) {
      res.status = FAILED;
      res.what = r.msg;
      break;
    }
    res.status = close_outcome(closed, &r, &pk, &res.what);
    if (res.status != DONE || ziptype == 1)
      break;
    switch (find_next(f, at, pk.hdrlen, (uint32_t)r.member, libread, &next)) {
    case NEXT_MEMBER:
      at = next;
      r.p.total = 0;
      peek_member(f, at, 2, &pk);
      if (pk.refusal != RF_NONE) {
        refusal_message(&pk, r.msg, sizeof r.msg);
        res.status = FAILED;
        res.what = r.msg;
      }
      continue;
    case NEXT_END:
      break;
    case NEXT_TRAILING:
      res.status = WARNING;
      res.what = "warning: trailing data after the last member, ignored";
      break;
    case NEXT_LOST:
      res.status = FAILED;
      res.what = "cannot find where a gzip member ends in the input kept";
      break;
    case NEXT_READ_ERROR:
      res.status = FAILED;
      snprintf(r.msg, sizeof r.msg, "cannot read: %s", strerror(f->err));
      res.what = r.msg;
      break;
    }
    break;
  }
  if (!r.out_err && !o->test && out_flush() != 0)
    r.out_err = errno;
  progress_clear(&r.p);
  if (r.out_err) {
    *stop = 1;
    res.status = DONE;
    if (r.out_err != EPIPE) {
      errno = r.out_err;
      report_errno(in, "cannot write to standard output");
      res.status = FAILED;
    }
  } else {
    res.size = src.seekable ? src.size : feed_end(f);
    res.done = r.done;
    res.status = conclude(in, o, &res);
  }
  /* Standard input is read once: whatever comes after this finds it at its end. */
  if (in->is_stdin && src.seekable)
    lseek(src.fd, 0, SEEK_END);
  else if (in->is_stdin && later_stdin && !*stop)
    drain(f);
  feed_finish(f);
  close_source(&src);
  return res.status;
}

/* ---- Listing. */

/* A listing row: compressed size, uncompressed size and its mark, ratio, name. */
#define LIST_ROW "%13" PRIu64 "  %13s%c %7s  %s\n"

struct totals {
  int files;
  uint64_t size;
  uint64_t usize;
  int inexact;  /* some row's size is marked or unknown: the total is at least what it says */
  int no_ratio; /* some row shows no ratio */
  int marks[2]; /* a '?' and a '+' was shown */
};

/* The space saved, as gzip tools give it. */
static void ratio(char *out_text, size_t len, uint64_t size, uint64_t usize) {
  if (usize == 0)
    snprintf(out_text, len, "-");
  else
    snprintf(out_text, len, "%.1f%%", 100.0 * ((double)usize - (double)size) / (double)usize);
}

/* Each listing line goes out at once, so that a failed write stops the listing with its own errno. */
static int list_line(const char *fmt, uint64_t size, const char *usize, char mark, const char *rat, const char *name) {
  printf(fmt, size, usize, mark, rat, name);
  return fflush(stdout) == 0 ? 0 : -1;
}

/* Lists one file; -1 when standard output failed. */
static int list_file(const struct input *in, const struct options *o, struct feed *f, struct totals *t, int *status) {
  struct source src;
  struct peek pk;
  *status = FAILED;
  if (open_source(in, &src) != 0)
    return 0;
  if (!src.seekable) {
    report(in, "not a regular file: its recorded sizes cannot be read ahead");
    close_source(&src);
    return 0;
  }
  f->src = &src;
  feed_rewind(f, 0);
  peek_member(f, 0, o->ziptype, &pk);
  if (pk.container == CT_NEITHER || pk.refusal == RF_GZIP_SHORT || pk.refusal == RF_ZIP_SHORT ||
      pk.refusal == RF_ZIP_LONG) {
    char msg[256];
    refusal_message(&pk, msg, sizeof msg);
    report(in, msg);
    close_source(&src);
    return 0;
  }
  if (pk.sizes_after)
    pk.have_usize = zip_directory_usize(&src, &pk.usize);

  /* A gzip file records its size modulo 2^32 (its last member's), and deflate expands at most MAX_RATIO to 1:
     a file that could hold 4 GiB or more shows '+', a size beyond reach '?'. */
  uint64_t size = src.size;
  char num[24] = "-", rat[16] = "-";
  char mark = ' ';
  if (pk.container == CT_GZIP) {
    pk.usize = recorded_size(&src);
    pk.have_usize = 1;
    if (pk.usize > size * MAX_RATIO)
      mark = '?';
    else if (size * MAX_RATIO > UINT32_MAX)
      mark = '+';
  }
  close_source(&src);
  if (pk.have_usize)
    snprintf(num, sizeof num, "%" PRIu64, pk.usize);
  if (pk.have_usize && mark != '?')
    ratio(rat, sizeof rat, size, pk.usize);
  *status = DONE;
  t->files++;
  t->size += size;
  t->inexact |= mark != ' ' || !pk.have_usize;
  t->no_ratio |= !pk.have_usize || mark == '?';
  if (mark != ' ')
    t->marks[mark == '+'] = 1;
  if (pk.have_usize && mark != '?')
    t->usize += pk.usize;
  return list_line(LIST_ROW, size, num, mark, rat, in->shown);
}

static int list_files(const struct input *ins, int count, const struct options *o, struct feed *f) {
  struct totals t = {0, 0, 0, 0, 0, {0, 0}};
  int status = DONE, failed = 0;
  printf("%13s  %13s  %7s  %s\n", "compressed", "uncompressed", "ratio", "name");
  failed = fflush(stdout) != 0;
  for (int i = 0; i < count && !failed; i++) {
    int r;
    failed = list_file(&ins[i], o, f, &t, &r) != 0;
    status = worse(status, r);
  }
  int totals_marked = t.files > 1 && t.inexact;
  if (!failed && t.files > 1) {
    char num[24], rat[16] = "-";
    snprintf(num, sizeof num, "%" PRIu64, t.usize);
    if (!t.no_ratio)
      ratio(rat, sizeof rat, t.size, t.usize);
    failed = list_line(LIST_ROW, t.size, num, totals_marked ? '*' : ' ', rat, "(totals)") != 0;
  }
  if (!failed && t.marks[1])
    failed = printf("+ recorded modulo 2^32: the file is large enough to hold 4 GiB or more\n") < 0;
  if (!failed && t.marks[0])
    failed = printf("? more than deflate can expand the file to: not the size of one gzip member\n") < 0;
  if (!failed && totals_marked)
    failed = printf("* at least this much: a row with a mark or without a size may hold more\n") < 0;
  if (failed && errno == EPIPE)
    return status;
  if (failed || fflush(stdout) != 0) {
    fprintf(stderr, "%s: cannot write to standard output: %s\n", progname, strerror(errno));
    return FAILED;
  }
  return status;
}

/* ---- The command line. */

/* A read size: digits with an optional K, M or G (powers of 1024). */
static int parse_size(const char *s, uint32_t *result) {
  if (*s < '0' || *s > '9')
    return -1;
  errno = 0;
  char *end;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno != 0)
    return -1;
  unsigned shift = 0;
  if (*end == 'K' || *end == 'k')
    shift = 10;
  else if (*end == 'M' || *end == 'm')
    shift = 20;
  else if (*end == 'G' || *end == 'g')
    shift = 30;
  if (shift != 0)
    end++;
  if (*end != '\0' || v == 0 || v > (MAX_READ_SIZE >> shift))
    return -1;
  *result = (uint32_t)(v << shift);
  return 0;
}

static int try_help(void) {
  fprintf(stderr, "Try '%s --help' for more information.\n", progname);
  return FAILED;
}

static void out_of_memory(void) { fprintf(stderr, "%s: out of memory\n", progname); }

int main(int argc, char **argv) {
  enum { OPT_GZIP = 256, OPT_ZIP, OPT_PROGRESS, OPT_NO_PROGRESS };
  static const struct option longopts[] = {{"stdout", no_argument, NULL, 'c'},
                                           {"test", no_argument, NULL, 't'},
                                           {"list", no_argument, NULL, 'l'},
                                           {"quiet", no_argument, NULL, 'q'},
                                           {"verbose", no_argument, NULL, 'v'},
                                           {"gzip", no_argument, NULL, OPT_GZIP},
                                           {"zip", no_argument, NULL, OPT_ZIP},
                                           {"progress", no_argument, NULL, OPT_PROGRESS},
                                           {"no-progress", no_argument, NULL, OPT_NO_PROGRESS},
                                           {"help", no_argument, NULL, 'h'},
                                           {"version", no_argument, NULL, 'V'},
                                           {NULL, 0, NULL, 0}};
  /* getopt_long's messages name the option as typed, and the program by argv[0]. */
  if (argc > 0)
    argv[0] = progname;

  /* A reader that goes away (vekunzcat big.gz | head) shows up as EPIPE; so does the library closing its end of
     the input pipe. */
  signal(SIGPIPE, SIG_IGN);

  struct options o = {0, 0, -1, 0, 0, 0, DEFAULT_READ_SIZE};
  int c;
  while ((c = getopt_long(argc, argv, "ctlqvb:hV", longopts, NULL)) != -1) {
    switch (c) {
    case 'c':
      break;
    case 't':
      o.test = 1;
      break;
    case 'l':
      o.list = 1;
      break;
    case 'q':
      o.quiet = 1;
      o.verbose = 0;
      break;
    case 'v':
      o.verbose = 1;
      o.quiet = 0;
      break;
    case 'b':
      if (parse_size(optarg, &o.readsize) != 0) {
        fprintf(stderr, "%s: invalid read size '%s': give 1 to %u bytes, or with a suffix K, M or G\n", progname,
                optarg, MAX_READ_SIZE);
        return FAILED;
      }
      break;
    case OPT_GZIP:
      o.ziptype = 2;
      break;
    case OPT_ZIP:
      o.ziptype = 1;
      break;
    case OPT_PROGRESS:
      o.progress = 1;
      break;
    case OPT_NO_PROGRESS:
      o.progress = 0;
      break;
    case 'h':
      usage(stdout);
      return finish_stdout();
    case 'V':
      printf("%s %s\n", progname, VEKUNZ_VERSION_STRING);
      return finish_stdout();
    default:
      return try_help();
    }
  }
  if (o.test && o.list) {
    fprintf(stderr, "%s: -t and -l cannot be used together\n", progname);
    return try_help();
  }
  if (o.progress < 0)
    o.progress = isatty(STDERR_FILENO) && (o.test || !isatty(STDOUT_FILENO));

  int count = optind < argc ? argc - optind : 1;
  struct input *ins = calloc((size_t)count, sizeof *ins);
  /* A pipe is read far enough ahead that a read of the library may take all it may: SPEND bytes per byte, twice. */
  uint64_t ahead = 2 * ((uint64_t)SPEND * o.readsize + SPEND_SLACK);
  ahead = ahead < PIPE_AHEAD_MIN ? PIPE_AHEAD_MIN : ahead > PIPE_AHEAD_MAX ? PIPE_AHEAD_MAX : ahead;
  /* Twice what is kept and read ahead, so that making room moves no more than a byte per byte read. */
  struct feed f = {.pipe_ahead = ahead, .cap = (size_t)(2 * (KEEP + ahead) + 2 * CHUNK), .w = -1};
  pthread_mutex_init(&f.lock, NULL);
  f.buf = malloc(f.cap);
  unsigned char *buf = o.list ? NULL : malloc(o.readsize);
  int ok = ins && f.buf && (o.list || buf);
  for (int i = 0; ok && i < count; i++) {
    const char *arg = optind < argc ? argv[optind + i] : STDIN_NAME;
    ins[i] = (struct input){arg, shown_name(arg), strcmp(arg, STDIN_NAME) == 0};
    ok = ins[i].shown != NULL;
  }

  int status = FAILED;
  if (!ok)
    out_of_memory();
  else if (o.list)
    status = list_files(ins, count, &o, &f);
  else {
    status = DONE;
    int stop = 0, later_stdin = 0;
    for (int i = 0; i < count; i++)
      later_stdin += ins[i].is_stdin;
    for (int i = 0; i < count && !stop; i++) {
      later_stdin -= ins[i].is_stdin;
      status = worse(status, cat_file(&ins[i], &o, &f, buf, later_stdin > 0, &stop));
    }
  }
  for (int i = 0; ins && i < count; i++)
    free(ins[i].shown);
  free(ins);
  free(f.buf);
  free(buf);
  return status;
}
