/* winhost.c - a C host of the library: on Windows it finds the six functions in vekunz32.dll (loaded by name and
 * looked up by name and by ordinal, or with WINHOST_LINKED through the import library), elsewhere it is linked with
 * the library (WINHOST_LINKED); then it decompresses the fixtures of winfixtures.py. */
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vekunz.h"
#include "winhostutil.h"

typedef struct {
  int(VEKUNZ_CALL *alloc)(void);
  int(VEKUNZ_CALL *open)(const char *, int);
  int(VEKUNZ_CALL *read)(void *, uint32_t);
  void(VEKUNZ_CALL *free)(void);
  int(VEKUNZ_CALL *close)(void);
  uint32_t(VEKUNZ_CALL *origsize)(const char *);
} vekunz_api;

#ifdef WINHOST_LINKED
#ifdef _WIN32
static const char how[] = "through the import library";
#else
static const char how[] = "linked with the library";
#endif

static void resolve(vekunz_api *a) {
  a->alloc = VekUnzAlloc;
  a->open = VekUnzOpen;
  a->read = VekUnzRead;
  a->free = VekUnzFree;
  a->close = VekUnzClose;
  a->origsize = VekGetOrigSize;
}
#else
static const char how[] = "loaded by name";

/* Each function by its name in the export table and by its ordinal, which must give the same address. */
static void resolve(vekunz_api *a) {
  static const char *const names[6] = {"_VekUnzAlloc", "_VekUnzOpen",  "_VekUnzRead",
                                       "_VekUnzFree",  "_VekUnzClose", "_VekGetOrigSize"};
  HMODULE h = LoadLibraryA("vekunz32.dll");
  if (!h) {
    printf("LoadLibraryA(vekunz32.dll) failed: %lu\n", (unsigned long)GetLastError());
    exit(2);
  }
  void (*fn[6])(void);
  for (int i = 0; i < 6; i++) {
    FARPROC byname = GetProcAddress(h, names[i]);
    FARPROC byordinal = GetProcAddress(h, MAKEINTRESOURCEA(i + 1));
    check(byname != NULL, "%s not exported", names[i]);
    check(byname == byordinal, "%s and ordinal %d differ", names[i], i + 1);
    check(GetProcAddress(h, names[i] + 1) == NULL, "%s exported without its underscore", names[i] + 1);
    if (!byname)
      exit(1);
    fn[i] = (void (*)(void))byname;
  }
  check(GetProcAddress(h, MAKEINTRESOURCEA(7)) == NULL, "an ordinal 7 is exported");
  a->alloc = (int(VEKUNZ_CALL *)(void))fn[0];
  a->open = (int(VEKUNZ_CALL *)(const char *, int))fn[1];
  a->read = (int(VEKUNZ_CALL *)(void *, uint32_t))fn[2];
  a->free = (void(VEKUNZ_CALL *)(void))fn[3];
  a->close = (int(VEKUNZ_CALL *)(void))fn[4];
  a->origsize = (uint32_t(VEKUNZ_CALL *)(const char *))fn[5];
}
#endif

/* One pass over path in reads of chunk bytes: every read gives min(chunk, what is left), the read after the short
 * one gives 0, the bytes are want's, and the close returns want_close. */
static void stream(const vekunz_api *a, const char *path, int ziptype, const unsigned char *want, size_t len,
                   uint32_t chunk, int want_close) {
  static unsigned char buf[1 << 20];
  int r = a->open(path, ziptype);
  check(r == VEKUNZ_OPEN_OK, "%s: open(ziptype %d) returned %d", path, ziptype, r);
  size_t got = 0;
  for (;;) {
    size_t left = len - got;
    int expect = (int)(left < chunk ? left : chunk);
    int n = a->read(buf, chunk);
    if (n != expect) {
      check(0, "%s: read(%u) at %u returned %d, not %d", path, chunk, (unsigned)got, n, expect);
      break;
    }
    if (memcmp(buf, want + got, (size_t)n) != 0) {
      check(0, "%s: read(%u) at %u gave wrong bytes", path, chunk, (unsigned)got);
      break;
    }
    got += (size_t)n;
    if ((uint32_t)n < chunk) {
      n = a->read(buf, chunk);
      check(n == 0, "%s: read(%u) after the end returned %d", path, chunk, n);
      break;
    }
  }
  r = a->close();
  check(r == want_close, "%s: close after reads of %u returned %d, not %d", path, chunk, r, want_close);
}

static int makedir(const char *path) {
#ifdef _WIN32
  return _mkdir(path) == 0 || errno == EEXIST;
#else
  return mkdir(path, 0700) == 0 || errno == EEXIST;
#endif
}

static void removedir(const char *path) {
#ifdef _WIN32
  _rmdir(path);
#else
  rmdir(path);
#endif
}

#ifdef _WIN32
/* The handles of this process that are open on the file at path, other than one of its own: how many there are, and
 * whether any of them is inherited by child processes. */
static int handles_on(const char *path, int *inherited) {
  HANDLE own = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  BY_HANDLE_FILE_INFORMATION want, got;
  if (own == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(own, &want)) {
    printf("cannot open %s\n", path);
    exit(2);
  }
  int n = 0;
  *inherited = 0;
  for (ULONG_PTR v = 4; v < 0x10000; v += 4) {
    HANDLE h = (HANDLE)v;
    DWORD flags;
    if (h == own || !GetHandleInformation(h, &flags) || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h, &got))
      continue;
    if (got.dwVolumeSerialNumber == want.dwVolumeSerialNumber && got.nFileIndexHigh == want.nFileIndexHigh &&
        got.nFileIndexLow == want.nFileIndexLow) {
      n++;
      *inherited |= (flags & HANDLE_FLAG_INHERIT) != 0;
    }
  }
  CloseHandle(own);
  return n;
}
#endif

#ifdef _WIN32
/* The writer of a named pipe: it sends the first part, waits until the host has read what that part holds (or a
 * minute, then notes that it had to), and sends the rest. */
typedef struct {
  HANDLE pipe, delivered;
  const unsigned char *head, *rest;
  size_t headlen, restlen;
  int paused_out;
} pipewriter;

static int writeall(HANDLE h, const unsigned char *d, size_t len) {
  while (len > 0) {
    DWORD n = 0;
    if (!WriteFile(h, d, (DWORD)len, &n, NULL) || n == 0)
      return 0;
    d += n;
    len -= n;
  }
  return 1;
}

static DWORD WINAPI writepipe(LPVOID arg) {
  pipewriter *w = (pipewriter *)arg;
  if (!ConnectNamedPipe(w->pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED)
    return 1;
  writeall(w->pipe, w->head, w->headlen);
  w->paused_out = WaitForSingleObject(w->delivered, 60000) != WAIT_OBJECT_0;
  writeall(w->pipe, w->rest, w->restlen);
  FlushFileBuffers(w->pipe); /* until the host has read it all */
  CloseHandle(w->pipe);
  return 0;
}

/* A gzip file read through a named pipe whose writer pauses after the header and a sync-flushed block of 110
 * bytes: the reads get what has arrived, and do not wait for the rest. */
static void pausedpipe(const vekunz_api *a) {
  size_t headlen, restlen, len;
  unsigned char *head = slurp("paused.gz.head", &headlen), *rest = slurp("paused.gz.rest", &restlen);
  unsigned char *want = slurp("paused.bin", &len);
  char name[64];
  snprintf(name, sizeof name, "\\\\.\\pipe\\vekunz-winhost-%lu", (unsigned long)GetCurrentProcessId());
  pipewriter w = {CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, NULL),
                  CreateEventA(NULL, TRUE, FALSE, NULL),
                  head,
                  rest,
                  headlen,
                  restlen,
                  0};
  if (w.pipe == INVALID_HANDLE_VALUE || !w.delivered) {
    printf("cannot make the pipe %s\n", name);
    exit(2);
  }
  HANDLE t = CreateThread(NULL, 0, writepipe, &w, 0, NULL);
  if (!t) {
    printf("cannot start the pipe's writer\n");
    exit(2);
  }
  static unsigned char buf[1 << 16];
  int r = a->open(name, VEKUNZ_DETECT);
  check(r == VEKUNZ_OPEN_OK, "%s: open returned %d", name, r);
  int first = a->read(buf, 1), more = a->read(buf + 1, 109);
  SetEvent(w.delivered);
  check(first == 1 && more == 109, "%s: the first reads returned %d and %d, not 1 and 109", name, first, more);
  size_t got = first == 1 && more == 109 ? 110 : 0;
  int n;
  while (got < sizeof buf && (n = a->read(buf + got, 4096)) > 0)
    got += (size_t)n;
  check(got == len && memcmp(buf, want, len) == 0, "%s: the data differ", name);
  r = a->close();
  check(r == VEKUNZ_CLOSE_OK, "%s: close returned %d", name, r);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(w.delivered);
  check(!w.paused_out, "%s: the first reads returned only when the writer went on", name);
  free(head);
  free(rest);
  free(want);
}
#endif

int main(void) {
  vekunz_api a;
  resolve(&a);

  size_t gzlen, gzdatalen, zipdatalen;
  unsigned char *gz = slurp("gzipped.gz", &gzlen);
  unsigned char *gzdata = slurp("gzipped.bin", &gzdatalen);
  unsigned char *zipdata = slurp("zipped.bin", &zipdatalen);

  check(a.close() == VEKUNZ_CLOSE_OK, "close with nothing open");
  check(a.read(gz, 16) == -1, "read with nothing open");
  check(a.alloc() == 0, "alloc");
  check(a.open("missing.gz", VEKUNZ_DETECT) == VEKUNZ_OPEN_FAILED, "open of a missing file");
  check(a.close() == VEKUNZ_CLOSE_OK, "close after a failed open");
  check(makedir("adir"), "making a directory");
  errno = 0;
  check(a.open("adir", VEKUNZ_DETECT) == VEKUNZ_OPEN_FAILED, "open of a directory");
  check(errno == EISDIR, "errno after the open of a directory: %d", errno);
  check(a.close() == VEKUNZ_CLOSE_OK, "close after the open of a directory");
  check(a.origsize("adir") == 0, "origsize of a directory");
  removedir("adir");

#ifdef _WIN32
  /* The stream's file is not inherited by the host's child processes. */
  int inherited;
  check(handles_on("gzipped.gz", &inherited) == 0, "a handle on gzipped.gz before the open");
  check(a.open("gzipped.gz", VEKUNZ_DETECT) == VEKUNZ_OPEN_OK, "gzipped.gz opens");
  check(handles_on("gzipped.gz", &inherited) == 1, "one handle on gzipped.gz while the stream is open");
  check(!inherited, "the stream's handle is inherited by child processes");
  check(a.close() == VEKUNZ_CLOSE_FAILED, "close without a read");
  check(handles_on("gzipped.gz", &inherited) == 0, "a handle on gzipped.gz after the close");

  pausedpipe(&a);
#endif

  static const uint32_t chunks[] = {1, 7, 4096, 32768, 65536, 1 << 20};
  for (size_t i = 0; i < sizeof chunks / sizeof chunks[0]; i++) {
    stream(&a, "gzipped.gz", i % 2 ? VEKUNZ_GZIP : VEKUNZ_DETECT, gzdata, gzdatalen, chunks[i], VEKUNZ_CLOSE_OK);
    stream(&a, "zipped.zip", i % 2 ? VEKUNZ_ZIP : VEKUNZ_DETECT, zipdata, zipdatalen, chunks[i], VEKUNZ_CLOSE_OK);
  }
  a.free();

  /* The same stream with its CRC-32 changed: all bytes delivered, the close fails. */
  gz[gzlen - 8] ^= 0x01;
  spill("badcrc.gz", gz, gzlen);
  stream(&a, "badcrc.gz", VEKUNZ_DETECT, gzdata, gzdatalen, 4096, VEKUNZ_CLOSE_FAILED);

  /* Closing halfway: the data is not verified. */
  check(a.open("zipped.zip", VEKUNZ_DETECT) == VEKUNZ_OPEN_OK && a.read(gz, 100) == 100, "zipped.zip: first 100 bytes");
  check(a.close() == VEKUNZ_CLOSE_MORE, "zipped.zip: close after 100 bytes");

  check(a.origsize("gzipped.gz") == (uint32_t)gzdatalen, "origsize of gzipped.gz");
  check(a.origsize("missing.gz") == 0, "origsize of a missing file");
  spill("four.bin", (const unsigned char *)"\x78\x56\x34\x12", 4);
  check(a.origsize("four.bin") == 0x12345678u, "origsize of a 4-byte file");
  spill("three.bin", (const unsigned char *)"abc", 3);
  check(a.origsize("three.bin") == 0, "origsize of a 3-byte file");
  /* A file of more than 4 GiB, written sparse: its length needs 64 bits. */
  FILE *big = fopen("big.bin", "wb");
#ifdef _WIN32
  int seeked = big && _fseeki64(big, (__int64)5 << 30, SEEK_SET) == 0;
#else
  int seeked = big && fseeko(big, (off_t)5 << 30, SEEK_SET) == 0;
#endif
  check(seeked && fwrite("\x78\x56\x34\x12", 1, 4, big) == 4 && fclose(big) == 0, "writing big.bin");
  check(a.origsize("big.bin") == 0x12345678u, "origsize of a file of 5 GiB + 4 bytes");
  remove("big.bin");

  free(gz);
  free(gzdata);
  free(zipdata);
  printf("winhost, %s: %s\n", how, failures ? "FAILED" : "all checks passed");
  return failures ? 1 : 0;
}
