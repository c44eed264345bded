/* vekunzcat.c - vekunzcat: writes the decompressed data of gzip and zip files to standard output. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <getopt.h>
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vekunz.h>

/* Exit statuses, as gzip tools have them; an error outweighs a warning. */
enum { DONE = 0, FAILED = 1, WARNING = 2 };

#define DEFAULT_READ_SIZE 65536u
#define MAX_READ_SIZE 2147483647u /* the largest read the library takes */
#define PROGRESS_DELAY 1.0        /* seconds a file takes before its progress line shows */
#define PROGRESS_INTERVAL 0.2     /* seconds between two progress lines */
#define BAR_WIDTH 20
#define MAX_RATIO 1032u /* deflate's largest expansion of compressed into decompressed bytes */
#define STDIN_NAME "-"
#define STDIN_PATH "/dev/stdin" /* the library opens files by path */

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

/* A file operand: the name it is shown by, and the path the library opens. */
struct input {
  const char *name;
  const char *path;
  int is_stdin;
};

static void usage(FILE *to) {
  fprintf(to,
          "Usage: %s [OPTION]... [FILE]...\n"
          "Write the decompressed data of each gzip file (its first member) or zip archive\n"
          "(its first member, which must be deflated) to standard output. With no FILE,\n"
          "or when FILE is -, read standard input.\n"
          "\n"
          "  -c, --stdout       write to standard output (what it does anyway)\n"
          "  -t, --test         decompress and verify, write nothing\n"
          "  -l, --list         list compressed size, recorded uncompressed size, ratio\n"
          "                     and name of each file, without decompressing\n"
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
          "Only the first gzip member is written. When the last four bytes of a regular\n"
          "gzip file (the length its last member records) differ from the length written,\n"
          "modulo 2^32, the file continues after that member: a warning, exit status 2.\n"
          "Where they agree (the same member twice, say) the rest goes unnoticed, and from\n"
          "a pipe the check cannot be made.\n"
          "\n"
          "Exit status: 0 every file verified, 1 an error, 2 a warning and no error.\n",
          progname);
}

static int worse(int status, int outcome) {
  if (status == FAILED || outcome == FAILED)
    return FAILED;
  return status == WARNING || outcome == WARNING ? WARNING : DONE;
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

static uint32_t le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }
static uint64_t le64(const unsigned char *p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

/* Whether n bytes could be read at offset 'at'. */
static int read_at(FILE *f, uint64_t at, unsigned char *b, size_t n) {
  return fseeko(f, (off_t)at, SEEK_SET) == 0 && fread(b, 1, n, f) == n;
}

/* What the first bytes of a regular file say, read before the library reads them. */
enum { CT_NEITHER, CT_GZIP, CT_ZIP };

/* Why the library will refuse a file. */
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
    [RF_ZIP_LONG] = "zip member's name and extra field are longer than 65505 bytes, which is not supported",
    [RF_ZIP_DIRECTORY] = "the first zip entry is a directory, not a deflated member",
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

/* A regular file's container as read ahead of the library. */
struct peek {
  int container;   /* CT_*, what the library reads the file as */
  int refusal;     /* RF_*: why the library will refuse it */
  unsigned value;  /* the header field that the refusal names */
  int zip64;       /* a zip member whose length the library checks against a field not holding it */
  int sizes_after; /* zip: the sizes follow the data (flag bit 3) */
  int have_usize;  /* zip: usize is the first member's recorded uncompressed size */
  uint64_t usize;
};

/* The end of central directory record of a zip archive: total entries, directory size and offset. */
struct eocd {
  uint64_t at;
  uint32_t entries;
  uint32_t dirsize;
  uint32_t dirat;
};

static int find_eocd(FILE *f, uint64_t size, struct eocd *e) {
  static unsigned char tail[65535 + 22];
  if (size < 22)
    return 0;
  size_t n = size < sizeof tail ? (size_t)size : sizeof tail;
  uint64_t base = size - n;
  if (!read_at(f, base, tail, n))
    return 0;
  for (size_t i = n - 22 + 1; i-- > 0;) {
    const unsigned char *p = tail + i;
    if (le32(p) == 0x06054B50 && i + 22 + le16(p + 20) == n) {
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
static int zip_directory_usize(FILE *f, uint64_t size, uint64_t *usize) {
  static unsigned char extra[65535];
  unsigned char b[56];
  struct eocd e;
  if (!find_eocd(f, size, &e))
    return 0;
  uint64_t dirat = e.dirat;
  if (dirat == 0xFFFFFFFF) {
    /* zip64: the locator before the record points to the zip64 record, which holds the offset. */
    if (e.at < 20 || !read_at(f, e.at - 20, b, 20) || le32(b) != 0x07064B50)
      return 0;
    if (!read_at(f, le64(b + 8), b, 56) || le32(b) != 0x06064B50)
      return 0;
    dirat = le64(b + 48);
  }
  if (!read_at(f, dirat, b, 46) || le32(b) != 0x02014B50)
    return 0;
  uint32_t n = le16(b + 28), m = le16(b + 30), offset = le32(b + 42);
  *usize = le32(b + 24);
  if (offset != 0 && offset != 0xFFFFFFFF)
    return 0;
  return *usize != 0xFFFFFFFF || (read_at(f, dirat + 46 + n, extra, m) && zip64_field(extra, m, usize));
}

/* Records the first reason found: the one the library meets first. */
static void refuse(struct peek *pk, int refusal, unsigned value) {
  if (pk->refusal == RF_NONE) {
    pk->refusal = refusal;
    pk->value = value;
  }
}

static void peek_gzip(FILE *f, uint64_t size, struct peek *pk) {
  unsigned char h[10] = {0};
  pk->container = CT_GZIP;
  if (size < 4 || !read_at(f, 0, h, size < 10 ? (size_t)size : 10)) {
    refuse(pk, RF_GZIP_SHORT, 0);
    return;
  }
  if (h[3] & 0x02)
    refuse(pk, RF_GZIP_FHCRC, 0);
  if (h[3] & 0xE0)
    refuse(pk, RF_GZIP_FLAGS, h[3] & 0xE0);
  uint64_t at = 10;
  if (size >= at && (h[3] & 0x04)) {
    unsigned char x[2];
    at = read_at(f, at, x, 2) ? at + 2 + le16(x) : UINT64_MAX;
  }
  /* The stored name and the comment, each up to its zero byte. */
  for (unsigned flag = 0x08; flag <= 0x10 && at <= size; flag <<= 1) {
    if (!(h[3] & flag))
      continue;
    int c = fseeko(f, (off_t)at, SEEK_SET) == 0 ? 1 : -1;
    while (c > 0) {
      c = getc(f);
      at++;
    }
    if (c < 0)
      at = UINT64_MAX;
  }
  if (at > size)
    refuse(pk, RF_GZIP_SHORT, 0);
  if (h[2] != 8)
    refuse(pk, RF_GZIP_METHOD, h[2]);
}

static void peek_zip(FILE *f, uint64_t size, struct peek *pk) {
  static unsigned char extra[65535];
  unsigned char h[30];
  pk->container = CT_ZIP;
  if (size < 30 || !read_at(f, 0, h, 30)) {
    refuse(pk, RF_ZIP_SHORT, 0);
    return;
  }
  uint32_t flags = le16(h + 6), method = le16(h + 8), n = le16(h + 26), m = le16(h + 28);
  if (flags & 0x0001)
    refuse(pk, RF_ZIP_ENCRYPTED, 0);
  if ((flags & 0x1FF0) == 0x0800)
    refuse(pk, RF_ZIP_UTF8, 0);
  if (flags & 0x1FF0)
    refuse(pk, RF_ZIP_FLAGS, flags & 0x1FF0);
  if (n + m > 65505)
    refuse(pk, RF_ZIP_LONG, 0);
  if (30 + n + m > size || !read_at(f, 30 + n, extra, m)) {
    refuse(pk, RF_ZIP_SHORT, 0);
    return;
  }
  unsigned char last = 0;
  if (method == 0 && n > 0 && read_at(f, 30 + n - 1, &last, 1) && last == '/')
    refuse(pk, RF_ZIP_DIRECTORY, 0);
  if (method == 0)
    refuse(pk, RF_ZIP_STORED, 0);
  if (method != 8)
    refuse(pk, RF_ZIP_METHOD, method);

  uint64_t size64;
  int has_zip64 = zip64_field(extra, m, &size64);
  if (flags & 0x0008) {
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

/* Reads the container of a regular file ahead of the library; 0 when it cannot be read. */
static int peek_file(const char *path, uint64_t size, int ziptype, struct peek *pk) {
  memset(pk, 0, sizeof *pk);
  FILE *f = fopen(path, "rb");
  if (!f)
    return 0;
  unsigned char m[4] = {0};
  size_t got = fread(m, 1, 4, f);
  int zip = got == 4 && le32(m) == 0x04034B50, gzip = got >= 2 && m[0] == 0x1F && m[1] == 0x8B;
  struct eocd e;
  if (size == 0)
    refuse(pk, RF_EMPTY, 0);
  else if (zip && ziptype != 2)
    peek_zip(f, size, pk);
  else if (gzip && ziptype != 1)
    peek_gzip(f, size, pk);
  else if (ziptype != 2 && find_eocd(f, size, &e))
    refuse(pk, e.entries == 0 ? RF_EMPTY_ZIP : RF_ZIP_PREFIX, 0);
  else
    refuse(pk, ziptype == 1 ? RF_NOT_ZIP : ziptype == 2 ? RF_NOT_GZIP : RF_NOT_GZIP_OR_ZIP, 0);
  fclose(f);
  return 1;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A byte count in binary units, like "6760 B" or "1.5 MiB". */
static void human(char *out, size_t outlen, double n) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  unsigned u = 0;
  while (n >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
    n /= 1024;
    u++;
  }
  if (u == 0)
    snprintf(out, outlen, "%.0f %s", n, units[u]);
  else
    snprintf(out, outlen, "%.1f %s", n, units[u]);
}

/* The progress line of the file being decompressed: shown once the file has taken PROGRESS_DELAY. */
struct progress {
  int on;
  const char *name;
  uint32_t total; /* 0: no plausible total */
  double start;
  double last;
  size_t width; /* length of the line on the terminal, 0 when none is shown */
};

/* The columns of the terminal on standard error; 0 when unknown. */
static size_t columns(void) {
  struct winsize ws;
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

static void progress_show(struct progress *p, uint64_t done, double t) {
  char stats[128], size[32], rate[32], line[512];
  double elapsed = t - p->start;
  human(size, sizeof size, (double)done);
  human(rate, sizeof rate, elapsed > 0 ? (double)done / elapsed : 0);
  int len = snprintf(stats, sizeof stats, ": %s, %s/s", size, rate);
  if (p->total != 0 && done <= p->total) {
    unsigned pct = (unsigned)(done * 100 / p->total);
    unsigned fill = (unsigned)(done * BAR_WIDTH / p->total);
    char bar[BAR_WIDTH + 1];
    memset(bar, '#', fill);
    memset(bar + fill, '.', BAR_WIDTH - fill);
    bar[BAR_WIDTH] = '\0';
    snprintf(stats + len, sizeof stats - (size_t)len, ", %3u%% [%s]", pct, bar);
  }
  /* A line as wide as the terminal would wrap, and the next one could not overwrite it:
     the name gives way first, keeping its end. */
  size_t cols = columns(), room = sizeof line - 1, slen = strlen(stats);
  if (cols > 1 && cols - 1 < room)
    room = cols - 1;
  const char *name = p->name;
  size_t nlen = strlen(name);
  if (nlen + slen > room && room >= slen + 4) {
    name += nlen - (room - slen - 3);
    while (((unsigned char)*name & 0xC0) == 0x80)
      name++;
    snprintf(line, sizeof line, "...%s%s", name, stats);
  } else
    snprintf(line, sizeof line, "%s%s", name, stats);
  line[room] = '\0';
  size_t shown = strlen(line);
  fprintf(stderr, "\r%s%*s", line, shown < p->width ? (int)(p->width - shown) : 0, "");
  p->width = shown;
  p->last = t;
}

static void progress_update(struct progress *p, uint64_t done) {
  if (!p->on)
    return;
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

/* One file's result as the run reports it. */
struct outcome {
  int status;
  const char *what; /* the message, null when there is nothing to say */
  int sized;        /* the sizes are known: -v shows them */
  int regular;
  uint64_t size; /* the file's size, for a regular file */
  uint64_t done; /* bytes decoded */
};

/* The one stderr line of a file: as -q and -v have it. */
static int conclude(const struct input *in, const struct options *o, const struct outcome *r) {
  if (o->verbose && r->sized) {
    char sizes[96];
    int len = 0;
    if (r->regular)
      len = snprintf(sizes, sizeof sizes, "%" PRIu64 " -> ", r->size);
    len += snprintf(sizes + len, sizeof sizes - (size_t)len, "%" PRIu64 " bytes", r->done);
    if (r->regular && r->done != 0)
      snprintf(sizes + len, sizeof sizes - (size_t)len, ", %.1f%%",
               100.0 * ((double)r->done - (double)r->size) / (double)r->done);
    fprintf(stderr, "%s: %s: %s, %s\n", progname, in->name, sizes, r->what ? r->what : "OK");
  } else if (r->what && !(o->quiet && r->status == WARNING))
    fprintf(stderr, "%s: %s: %s\n", progname, in->name, r->what);
  return r->status;
}

static void report(const struct input *in, const char *what) {
  fprintf(stderr, "%s: %s: %s\n", progname, in->name, what);
}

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

/* Standard input from a terminal holds no compressed data, so it is never waited for. */
static int refuse_terminal(const struct input *in) {
  if (!in->is_stdin || !isatty(STDIN_FILENO))
    return 0;
  report(in, "compressed data is not read from a terminal");
  return 1;
}

/* A listing row: compressed size, uncompressed size and its mark, ratio, name. */
#define LIST_ROW "%13" PRIu64 "  %13s%c %7s  %s\n"

struct totals {
  int files;
  uint64_t size;
  uint64_t usize;
  int inexact;  /* some row's uncompressed size is not the whole size, or is unknown */
  int marks[2]; /* a '?' and a '+' was shown */
};

/* The space saved, as gzip tools give it. */
static void ratio(char *out, size_t len, uint64_t size, uint64_t usize) {
  if (usize == 0)
    snprintf(out, len, "-");
  else
    snprintf(out, len, "%.1f%%", 100.0 * ((double)usize - (double)size) / (double)usize);
}

/* Each listing line goes out at once, so that a failed write stops the listing with its own errno. */
static int list_line(const char *fmt, uint64_t size, const char *usize, char mark, const char *rat, const char *name) {
  printf(fmt, size, usize, mark, rat, name);
  return fflush(stdout) == 0 ? 0 : -1;
}

static void report_errno(const struct input *in, const char *what) {
  char msg[256];
  snprintf(msg, sizeof msg, "%s: %s", what, strerror(errno));
  report(in, msg);
}

/* Lists one file; -1 when standard output failed. */
static int list_file(const struct input *in, const struct options *o, struct totals *t, int *status) {
  struct stat st;
  struct peek pk;
  *status = FAILED;
  if (refuse_terminal(in))
    return 0;
  int known = stat(in->path, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    report(in, "is a directory");
    return 0;
  }
  if (known && !S_ISREG(st.st_mode)) {
    report(in, "not a regular file: its recorded sizes cannot be read ahead");
    return 0;
  }
  uint64_t size = known ? (uint64_t)st.st_size : 0;
  if (!known || !peek_file(in->path, size, o->ziptype, &pk)) {
    report_errno(in, "cannot open");
    return 0;
  }
  if (pk.container == CT_NEITHER || pk.refusal == RF_GZIP_SHORT || pk.refusal == RF_ZIP_SHORT ||
      pk.refusal == RF_ZIP_LONG) {
    char msg[256];
    snprintf(msg, sizeof msg, refusal_text[pk.refusal], pk.value, zip_method_name(pk.value));
    report(in, msg);
    return 0;
  }
  if (pk.sizes_after) {
    FILE *f = fopen(in->path, "rb");
    pk.have_usize = f && zip_directory_usize(f, size, &pk.usize);
    if (f)
      fclose(f);
  }

  /* A gzip file records its size modulo 2^32, and deflate expands at most MAX_RATIO to 1:
     a file that could hold 4 GiB or more shows '+', a size beyond reach '?'. */
  char num[24] = "-", rat[16] = "-";
  char mark = ' ';
  if (pk.container == CT_GZIP) {
    pk.usize = VekGetOrigSize(in->path);
    pk.have_usize = 1;
    if (pk.usize > size * MAX_RATIO)
      mark = '?';
    else if (size * MAX_RATIO > UINT32_MAX)
      mark = '+';
  }
  if (pk.have_usize)
    snprintf(num, sizeof num, "%" PRIu64, pk.usize);
  if (pk.have_usize && mark == ' ')
    ratio(rat, sizeof rat, size, pk.usize);
  *status = DONE;
  t->files++;
  t->size += size;
  t->inexact |= mark != ' ' || !pk.have_usize;
  if (mark != ' ')
    t->marks[mark == '+'] = 1;
  if (pk.have_usize && mark != '?')
    t->usize += pk.usize;
  return list_line(LIST_ROW, size, num, mark, rat, in->name);
}

static int list_files(const struct input *ins, int count, const struct options *o) {
  struct totals t = {0, 0, 0, 0, {0, 0}};
  int status = DONE, failed = 0;
  printf("%13s  %13s  %7s  %s\n", "compressed", "uncompressed", "ratio", "name");
  failed = fflush(stdout) != 0;
  for (int i = 0; i < count && !failed; i++) {
    int r;
    failed = list_file(&ins[i], o, &t, &r) != 0;
    status = worse(status, r);
  }
  if (!failed && t.files > 1) {
    char num[24], rat[16] = "-";
    snprintf(num, sizeof num, "%" PRIu64, t.usize);
    if (!t.inexact)
      ratio(rat, sizeof rat, t.size, t.usize);
    failed = list_line(LIST_ROW, t.size, num, t.inexact ? '+' : ' ', rat, "(totals)") != 0;
  }
  if (!failed && t.marks[1])
    failed = printf("+ modulo 2^32: the file is large enough to hold 4 GiB or more\n") < 0;
  if (!failed && t.marks[0])
    failed = printf("? more than deflate can expand the file to: not the size of one gzip member\n") < 0;
  if (failed && errno == EPIPE)
    return status;
  if (failed || fflush(stdout) != 0) {
    fprintf(stderr, "%s: cannot write to standard output: %s\n", progname, strerror(errno));
    return FAILED;
  }
  return status;
}

/* Decompresses one file; *stop is set when the output is gone, so no further file is worth doing. */
static int cat_file(const struct input *in, const struct options *o, unsigned char *buf, int *stop) {
  char msg[256];
  struct outcome r = {DONE, NULL, 0, 0, 0, 0};
  struct stat st;
  if (refuse_terminal(in))
    return FAILED;
  int known = stat(in->path, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    report(in, "is a directory");
    return FAILED;
  }
  /* Only a regular file is read ahead: a pipe would lose the bytes to the library. */
  struct peek pk;
  r.regular = known && S_ISREG(st.st_mode) && peek_file(in->path, (uint64_t)st.st_size, o->ziptype, &pk);
  r.size = r.regular ? (uint64_t)st.st_size : 0;

  struct progress p = {o->progress, in->name, 0, 0, 0, 0};
  if (p.on) {
    /* The gzip trailer's size is a total only for a gzip file; a larger
       output shows it was not (several members, or 4 GiB and more). Nor can
       deflate data grow by more than MAX_RATIO to 1, so a larger recorded size
       is none (a truncated file ends in arbitrary bytes). */
    if (r.regular && pk.container == CT_GZIP) {
      p.total = VekGetOrigSize(in->path);
      if (p.total > r.size * MAX_RATIO)
        p.total = 0;
    }
    p.start = now();
    p.last = p.start;
  }

  errno = 0;
  int opened = VekUnzOpen(in->path, o->ziptype);
  if (opened != 0) {
    if (opened == 10) {
      snprintf(msg, sizeof msg, "cannot open%s%s", errno ? ": " : "", errno ? strerror(errno) : "");
      report(in, msg);
    } else {
      VekUnzClose();
      report(in, "not enough memory to decompress");
    }
    return FAILED;
  }
  r.sized = 1;

  for (;;) {
    int n = VekUnzRead(buf, o->readsize);
    if (n < 0) {
      VekUnzClose();
      progress_clear(&p);
      r.status = FAILED;
      if (r.done != 0 || (r.regular && pk.refusal == RF_NONE))
        snprintf(msg, sizeof msg, "corrupt or truncated data after %" PRIu64 " bytes", r.done);
      else if (r.regular)
        snprintf(msg, sizeof msg, refusal_text[pk.refusal], pk.value, zip_method_name(pk.value));
      else
        snprintf(msg, sizeof msg, "%s, or corrupt data",
                 o->ziptype == 1   ? "not a zip file with a deflated first member"
                 : o->ziptype == 2 ? "not a gzip file"
                                   : "not a gzip or zip file");
      r.what = msg;
      return conclude(in, o, &r);
    }
    if (!o->test && write_all(buf, (size_t)n) != 0) {
      int e = errno;
      VekUnzClose();
      progress_clear(&p);
      *stop = 1;
      if (e == EPIPE)
        return DONE;
      snprintf(msg, sizeof msg, "cannot write to standard output: %s", strerror(e));
      report(in, msg);
      return FAILED;
    }
    r.done += (uint64_t)n;
    progress_update(&p, r.done);
    if ((uint32_t)n < o->readsize)
      break;
  }

  /* Read to its end, so the close checks everything: a -1 here can only be
     a failed check, and a 6 only another member. */
  int c = VekUnzClose();
  progress_clear(&p);
  switch (c) {
  case 0:
    /* The library stops after the first gzip member. The file's last four bytes
       are the length its last member records: when they differ, more follows. */
    if (r.regular && pk.container == CT_GZIP && VekGetOrigSize(in->path) != (uint32_t)r.done) {
      r.status = WARNING;
      r.what = o->test ? "warning: only the first member was tested; the file continues after it"
                       : "warning: only the first member was written; the file continues after it";
    }
    break;
  case 5:
    r.status = WARNING;
    r.what = "warning: the member is not followed by a zip central directory (damaged or unusual archive)";
    break;
  case 6:
    r.status = WARNING;
    r.what = "warning: the archive holds further members; only the first was decompressed";
    break;
  case -1:
    r.status = FAILED;
    if (r.regular && pk.zip64)
      r.what = o->test ? "zip64 member: the data was decoded but its length cannot be verified"
                       : "zip64 member: the data was written but its length cannot be verified";
    else
      r.what = "CRC-32 or length does not match: the data is damaged or the file truncated";
    break;
  default:
    r.status = FAILED;
    snprintf(msg, sizeof msg, "unexpected result %d when closing", c);
    r.what = msg;
    break;
  }
  return conclude(in, o, &r);
}

/* A read size: digits with an optional K, M or G (powers of 1024). */
static int parse_size(const char *s, uint32_t *out) {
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
  *out = (uint32_t)(v << shift);
  return 0;
}

static int try_help(void) {
  fprintf(stderr, "Try '%s --help' for more information.\n", progname);
  return FAILED;
}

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

  /* A reader that goes away (vekunzcat big.gz | head) shows up as EPIPE. */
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
  if (!ins) {
    fprintf(stderr, "%s: out of memory\n", progname);
    return FAILED;
  }
  for (int i = 0; i < count; i++) {
    const char *arg = optind < argc ? argv[optind + i] : STDIN_NAME;
    int is_stdin = strcmp(arg, STDIN_NAME) == 0;
    ins[i] = (struct input){arg, is_stdin ? STDIN_PATH : arg, is_stdin};
  }

  int status = DONE;
  if (o.list)
    status = list_files(ins, count, &o);
  else {
    unsigned char *buf = malloc(o.readsize);
    if (!buf) {
      fprintf(stderr, "%s: no memory for a read buffer of %" PRIu32 " bytes\n", progname, o.readsize);
      free(ins);
      return FAILED;
    }
    int stop = 0;
    for (int i = 0; i < count && !stop; i++)
      status = worse(status, cat_file(&ins[i], &o, buf, &stop));
    free(buf);
  }
  free(ins);
  return status;
}
