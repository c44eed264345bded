/* winhostutil.h - what the C hosts of winhost.c and winhostx.c share: a check that counts its failures, and whole
 * files read and written. */
#ifndef VEKUNZ_WINHOSTUTIL_H
#define VEKUNZ_WINHOSTUTIL_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static int failures;

static void check(int ok, const char *what, ...) {
  if (ok)
    return;
  va_list ap;
  va_start(ap, what);
  printf("FAIL: ");
  vprintf(what, ap);
  printf("\n");
  va_end(ap);
  failures++;
}

static unsigned char *slurp(const char *path, size_t *len) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    printf("cannot read %s\n", path);
    exit(2);
  }
  fseek(f, 0, SEEK_END);
  *len = (size_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char *d = malloc(*len + 1);
  if (!d || fread(d, 1, *len, f) != *len) {
    printf("cannot read %s\n", path);
    exit(2);
  }
  fclose(f);
  return d;
}

static void spill(const char *path, const unsigned char *d, size_t len) {
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(d, 1, len, f) != len || fclose(f) != 0) {
    printf("cannot write %s\n", path);
    exit(2);
  }
}

#endif
