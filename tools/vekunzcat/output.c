/* output.c - vekunzcat's output: names as they are shown, the messages about a file, standard output. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vekunzcat.h"

uint32_t le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }
uint64_t le64(const unsigned char *p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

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

char *shown_name(const char *name) {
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

size_t name_columns(const char *s) {
  size_t cols = 0;
  for (; *s; s += unit_bytes(s))
    cols += unit_columns(s);
  return cols;
}

/* The end of a shown name that takes at most 'cols' columns, whole units only. */
const char *name_tail(const char *s, size_t cols) {
  size_t total = name_columns(s);
  while (*s && total > cols) {
    total -= unit_columns(s);
    s += unit_bytes(s);
  }
  return s;
}

void report(const struct input *in, const char *what) { fprintf(stderr, "%s: %s: %s\n", progname, in->shown, what); }

void report_errno(const struct input *in, const char *what) {
  char msg[256];
  snprintf(msg, sizeof msg, "%s: %s", what, strerror(errno));
  report(in, msg);
}

/* Standard output, written in pieces of OUT_SIZE, or a read's whole delivery when it is larger and nothing is held;
   a piece is smaller only where vekunzcat may wait for its input, and at the end of a file. */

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

int out_flush(void) {
  size_t n = out.fill;
  out.fill = 0;
  return write_all(out.buf, n);
}

size_t out_held(void) { return out.fill; }

int out_put(const unsigned char *p, size_t n) {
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

int finish_stdout(void) {
  if (fflush(stdout) == 0 && !ferror(stdout))
    return DONE;
  if (errno == EPIPE)
    return DONE;
  fprintf(stderr, "%s: cannot write to standard output: %s\n", progname, strerror(errno));
  return FAILED;
}
