/* winhostx.c - a C host of the extended library: on Windows it finds the functions in vekunz32x.dll (loaded by name,
 * or with WINHOSTX_LINKED through the import library), elsewhere it is linked with the library; then it reads the
 * fixtures of winfixtures.py by path, by descriptor, through a read function and from a pipe whose writer pauses. */
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
/* Must stand before the first system header to take effect: under a strict -std=c11 the headers
   would otherwise hide nanosleep and struct timespec. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vekunzx.h"
#include "winhostutil.h"

/* The library's functions as pointers, filled once by resolve. The tests call only through this
   table, so the same code serves the DLL loaded by name and the linked library. */
typedef struct {
  int(VEKUNZX_CALL *open)(const char *, int, int);
  int(VEKUNZX_CALL *openfd)(int, int, int);
  int(VEKUNZX_CALL *openread)(vekunzx_reader, void *, int, int);
  int(VEKUNZX_CALL *read)(void *, uint32_t);
  int(VEKUNZX_CALL *next)(int64_t *);
  int(VEKUNZX_CALL *close)(void);
  int(VEKUNZX_CALL *error)(void);
  const char *(VEKUNZX_CALL *message)(void);
} vekunzx_api;

#if defined(_WIN32) && !defined(WINHOSTX_LINKED)
static const char how[] = "loaded by name";
static void resolve(vekunzx_api *a) {
  HMODULE h = LoadLibraryA("vekunz32x.dll");
  if (!h) {
    printf("cannot load vekunz32x.dll\n");
    exit(2);
  }
  /* The step through void (*)(void) keeps compilers from warning about a cast between unlike
     function types. The DLL is not unloaded, so the pointers hold until the process ends. */
  a->open = (int(VEKUNZX_CALL *)(const char *, int, int))(void (*)(void))GetProcAddress(h, "VekUnzXOpen");
  a->openfd = (int(VEKUNZX_CALL *)(int, int, int))(void (*)(void))GetProcAddress(h, "VekUnzXOpenFd");
  a->openread =
      (int(VEKUNZX_CALL *)(vekunzx_reader, void *, int, int))(void (*)(void))GetProcAddress(h, "VekUnzXOpenRead");
  a->read = (int(VEKUNZX_CALL *)(void *, uint32_t))(void (*)(void))GetProcAddress(h, "VekUnzXRead");
  a->next = (int(VEKUNZX_CALL *)(int64_t *))(void (*)(void))GetProcAddress(h, "VekUnzXNext");
  a->close = (int(VEKUNZX_CALL *)(void))(void (*)(void))GetProcAddress(h, "VekUnzXClose");
  a->error = (int(VEKUNZX_CALL *)(void))(void (*)(void))GetProcAddress(h, "VekUnzXError");
  a->message = (const char *(VEKUNZX_CALL *)(void))(void (*)(void))GetProcAddress(h, "VekUnzXMessage");
  /* GetProcAddress gives NULL for a missing name, so one test after all the lookups is enough.
     Exit code 2 means the host could not run; a failed check ends in 1. */
  if (!a->open || !a->openfd || !a->openread || !a->read || !a->next || !a->close || !a->error || !a->message) {
    printf("vekunz32x.dll lacks a function\n");
    exit(2);
  }
}
#else
static const char how[] = "linked with the library";
static void resolve(vekunzx_api *a) {
  a->open = VekUnzXOpen;
  a->openfd = VekUnzXOpenFd;
  a->openread = VekUnzXOpenRead;
  a->read = VekUnzXRead;
  a->next = VekUnzXNext;
  a->close = VekUnzXClose;
  a->error = VekUnzXError;
  a->message = VekUnzXMessage;
}
#endif

/* Reads the open stream's members, each in reads of chunk bytes, into out (room for cap): the bytes, and in
 * *last the last read's result (0 after the last member verified), in *nexts the members' VekUnzXNext results. */
static size_t members(const vekunzx_api *a, uint32_t chunk, unsigned char *out, size_t cap, int *last, int *nexts) {
  /* Static because 1 MiB could overflow a thread's stack; chunk must not be larger than this. */
  static unsigned char buf[1 << 20];
  size_t got = 0;
  int next = VEKUNZX_NEXT_MEMBER, n = 0;
  *nexts = 0;
  /* next starts as VEKUNZX_NEXT_MEMBER so that the first member is read without a call of a->next;
     any result but another member, padded or not, ends the loop. */
  while (next == VEKUNZX_NEXT_MEMBER || next == VEKUNZX_NEXT_PADDED) {
    while ((n = a->read(buf, chunk)) > 0) {
      /* Bytes that do not fit are counted but not stored, so too much output shows up as a wrong
         length and does not overrun out. */
      if (got + (size_t)n <= cap)
        memcpy(out + got, buf, (size_t)n);
      got += (size_t)n;
    }
    /* After a failed read a->next is not called, and *nexts keeps only the results of the members
       before it. */
    if (n < 0)
      break;
    /* Each result is appended as a decimal digit: three.gz gives 1 (a member follows), then 12
       (one follows after padding), then 120 (the end). */
    next = a->next(NULL);
    *nexts = *nexts * 10 + next;
  }
  *last = n;
  return got;
}

/* One fixture through one open: the bytes, the result of the last read, the members and the close. */
static void expect(const vekunzx_api *a, const char *what, uint32_t chunk, const unsigned char *want, size_t len,
                   int last, int nexts, int error) {
  static unsigned char got[1 << 20];
  int r, n;
  size_t m = members(a, chunk, got, sizeof got, &r, &n);
  /* The length is compared first, so memcmp runs only on equal lengths; len must not exceed the
     size of got. */
  check(m == len && memcmp(got, want, len) == 0, "%s, reads of %u: %zu bytes, want %zu", what, chunk, m, len);
  check(r == last, "%s, reads of %u: last read %d, want %d", what, chunk, r, last);
  /* The member results count only if the last read was to succeed, since members stops early on an
     error. */
  check(last < 0 || n == nexts, "%s, reads of %u: members %d, want %d", what, chunk, n, nexts);
  /* Asked before the close, which must then return the same code. */
  check(a->error() == error, "%s, reads of %u: error %d (%s), want %d", what, chunk, a->error(), a->message(), error);
  int c = a->close();
  check(c == error, "%s, reads of %u: close %d, want %d", what, chunk, c, error);
}

/* The context of memory_read: at is the number of bytes already handed out and never passes len. */
struct memory_input {
  const unsigned char *d;
  size_t len, at;
};

static int32_t VEKUNZX_CALL memory_read(void *ctx, void *buf, uint32_t len) {
  struct memory_input *in = ctx;
  size_t n = in->len - in->at < len ? in->len - in->at : len;
  /* At most 1000 bytes a call, so the library has to cope with short reads: with 2500 bytes left,
     requests of 4096 get 1000, 1000, 500 and then 0 for the end. */
  n = n > 1000 ? 1000 : n;
  memcpy(buf, in->d + in->at, n);
  in->at += n;
  return (int32_t)n;
}

/* A pipe whose writer sends the head, then waits until the reader has the bytes the head holds, then the rest. */
struct paused {
  int w;
  const unsigned char *head, *rest;
  size_t headlen, restlen;
  /* Set by the reading thread and polled by the writer; volatile makes the loop load it anew on
     each pass. */
  volatile int go;
};

/* Loops because a write may take only part of the data. An error just ends it; the reader then
   notices the missing bytes. */
static void writeall(int fd, const unsigned char *d, size_t len) {
  while (len > 0) {
#ifdef _WIN32
    int n = _write(fd, d, (unsigned)len);
#else
    ssize_t n = write(fd, d, len);
#endif
    if (n <= 0)
      return;
    d += n;
    len -= (size_t)n;
  }
}

static void pausedwriter(struct paused *p) {
  writeall(p->w, p->head, p->headlen);
  /* Up to 30000 sleeps of at least 1 ms, so about half a minute or more. The limit lets a reader
     that wrongly waits for more data fail its check and not hang. */
  for (int i = 0; i < 30000 && !p->go; i++) {
#ifdef _WIN32
    Sleep(1);
#else
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, NULL);
#endif
  }
  /* Closing the write end afterwards is what gives the reader its end of file. */
  writeall(p->w, p->rest, p->restlen);
#ifdef _WIN32
  _close(p->w);
#else
  close(p->w);
#endif
}

#ifdef _WIN32
static DWORD WINAPI pausedthread(LPVOID arg) {
  pausedwriter(arg);
  return 0;
}
#else
static void *pausedthread(void *arg) {
  pausedwriter(arg);
  return NULL;
}
#endif

static void pausedpipe(const vekunzx_api *a) {
  size_t headlen, restlen, len;
  unsigned char *head = slurp("paused.gz.head", &headlen), *rest = slurp("paused.gz.rest", &restlen);
  unsigned char *want = slurp("paused.bin", &len);
  int fds[2];
#ifdef _WIN32
  if (_pipe(fds, 65536, _O_BINARY) != 0)
#else
  if (pipe(fds) != 0)
#endif
  {
    printf("cannot make a pipe\n");
    exit(2);
  }
  /* The thread uses p, head and rest in place, so it must be joined before they go away. */
  struct paused p = {fds[1], head, rest, headlen, restlen, 0};
#ifdef _WIN32
  HANDLE t = CreateThread(NULL, 0, pausedthread, &p, 0, NULL);
#else
  pthread_t t;
  pthread_create(&t, NULL, pausedthread, &p);
#endif
  static unsigned char buf[1 << 20];
  check(a->openfd(fds[0], VEKUNZX_DETECT, 0) == VEKUNZX_OK, "pipe: open");
  /* Asks for 1 MiB although only the head has been sent; a read that waited to fill the buffer
     would not return 110. */
  int n = a->read(buf, sizeof buf);
  check(n == 110 && memcmp(buf, want, 110) == 0, "pipe: the first read gives the 110 bytes that have come: %d", n);
  p.go = 1;
  size_t got = n > 0 ? (size_t)n : 0;
  while ((n = a->read(buf + got, (uint32_t)(sizeof buf - got))) > 0)
    got += (size_t)n;
  check(n == 0 && got == len && memcmp(buf, want, len) == 0, "pipe: %zu bytes, last read %d (%s)", got, n,
        a->message());
  check(a->close() == VEKUNZX_OK, "pipe: close");
#ifdef _WIN32
  /* Joined before the read end is closed, as a POSIX writer still at work would get SIGPIPE, and
     before head and rest are freed. */
  WaitForSingleObject(t, INFINITE);
  _close(fds[0]);
#else
  pthread_join(t, NULL);
  close(fds[0]);
#endif
  free(head);
  free(rest);
  free(want);
}

int main(void) {
  vekunzx_api a;
  resolve(&a);
  size_t gzlen, binlen, ziplen, ziplenbin;
  unsigned char *gz = slurp("gzipped.gz", &gzlen), *bin = slurp("gzipped.bin", &binlen);
  unsigned char *zip = slurp("zipped.zip", &ziplen), *zipbin = slurp("zipped.bin", &ziplenbin);
  /* Two members, zeros and a third; a member cut short; one whose CRC-32 is wrong. */
  unsigned char *three = malloc(3 * gzlen + 100);
  memcpy(three, gz, gzlen);
  memcpy(three + gzlen, gz, gzlen);
  memset(three + 2 * gzlen, 0, 100);
  memcpy(three + 2 * gzlen + 100, gz, gzlen);
  spill("three.gz", three, 3 * gzlen + 100);
  unsigned char *all = malloc(3 * binlen);
  for (int i = 0; i < 3; i++)
    memcpy(all + (size_t)i * binlen, bin, binlen);
  spill("cut.gz", gz, gzlen - 4); /* inside the trailer: every byte decodes */
  /* A gzip trailer is 8 bytes, CRC-32 then length, so this flips a bit in the CRC's first byte.
     cut.gz was written before it and keeps a correct CRC; the second flip restores gz. */
  gz[gzlen - 8] ^= 1;
  spill("badcrc.gz", gz, gzlen);
  gz[gzlen - 8] ^= 1;

  /* One byte at a time, a middling size, and the whole buffer of members. */
  static const uint32_t chunks[] = {1, 4096, 1 << 20};
  for (size_t i = 0; i < sizeof chunks / sizeof chunks[0]; i++) {
    uint32_t c = chunks[i];
    check(a.open("gzipped.gz", VEKUNZX_DETECT, 0) == VEKUNZX_OK, "open gzipped.gz");
    expect(&a, "gzipped.gz by path", c, bin, binlen, 0, VEKUNZX_NEXT_END, VEKUNZX_OK);
    check(a.open("three.gz", VEKUNZX_GZIP, 0) == VEKUNZX_OK, "open three.gz");
    expect(&a, "three.gz", c, all, 3 * binlen, 0, 120, VEKUNZX_OK);
    check(a.open("zipped.zip", VEKUNZX_ZIP, 0) == VEKUNZX_OK, "open zipped.zip");
    expect(&a, "zipped.zip", c, zipbin, ziplenbin, 0, VEKUNZX_NEXT_END, VEKUNZX_OK);
    check(a.open("badcrc.gz", VEKUNZX_DETECT, 0) == VEKUNZX_OK, "open badcrc.gz");
    /* All the data arrives before the trailer is found wrong, so the bytes must match and only the
       last read fails; the 0 for the members is not compared. */
    expect(&a, "badcrc.gz", c, bin, binlen, -1, 0, VEKUNZX_E_CRC);
    check(a.open("cut.gz", VEKUNZX_DETECT, 0) == VEKUNZX_OK, "open cut.gz");
    expect(&a, "cut.gz", c, bin, binlen, -1, 0, VEKUNZX_E_TRUNCATED);
#ifdef _WIN32
    int fd = _open("three.gz", _O_RDONLY | _O_BINARY);
#else
    int fd = open("three.gz", O_RDONLY);
#endif
    check(a.openfd(fd, VEKUNZX_DETECT, 0) == VEKUNZX_OK, "open three.gz's descriptor");
    expect(&a, "three.gz by descriptor", c, all, 3 * binlen, 0, 120, VEKUNZX_OK);
#ifdef _WIN32
    /* The host closes the descriptor it opened itself, after expect has closed the stream. */
    _close(fd);
#else
    close(fd);
#endif
    /* Made anew on each pass, because reading moves at to the end. */
    struct memory_input in = {zip, ziplen, 0};
    check(a.openread(memory_read, &in, VEKUNZX_DETECT, 0) == VEKUNZX_OK, "open a read function");
    expect(&a, "zipped.zip through a read function", c, zipbin, ziplenbin, 0, VEKUNZX_NEXT_END, VEKUNZX_OK);
  }
  check(a.open("missing.gz", VEKUNZX_DETECT, 0) == VEKUNZX_E_OPEN, "a missing file");
  /* 13 is the length of the prefix; the rest of the text is left open. */
  check(strncmp(a.message(), "cannot open: ", 13) == 0, "a missing file's text: %s", a.message());
  pausedpipe(&a);
  free(three);
  free(all);
  free(gz);
  free(bin);
  free(zip);
  free(zipbin);
  printf("winhostx, %s: %s\n", how, failures ? "FAILED" : "ok");
  return failures != 0;
}
