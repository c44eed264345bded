/* vekunzcat.c - vekunzcat: writes the decompressed data of gzip and zip files to standard output. */
#define _GNU_SOURCE
#include <errno.h>
#include <getopt.h>
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vekunz.h>

/* Exit statuses, as gzip tools have them; an error outweighs a warning. */
enum { DONE = 0, FAILED = 1, WARNING = 2 };

#define DEFAULT_READ_SIZE 65536u
#define MAX_READ_SIZE 2147483647u /* the largest read the library takes */
#define PROGRESS_INTERVAL 0.2     /* seconds between two progress lines */
#define BAR_WIDTH 20
#define MAX_RATIO 1032u /* deflate's largest expansion of compressed into decompressed bytes */

static const char *progname = "vekunzcat";

struct options {
  int test;
  int list;
  int progress;
  int ziptype; /* 0 detect, 1 zip, 2 gzip */
  uint32_t readsize;
};

/* The progress line of the file being decompressed. */
struct progress {
  int on;
  const char *name;
  uint32_t total; /* 0: no plausible total */
  double start;
  double last;
  size_t width; /* length of the line last shown, to blank its rest */
};

static void usage(FILE *to) {
  fprintf(to,
          "Usage: %s [OPTION]... FILE...\n"
          "Write the decompressed data of each gzip file (its first member) or zip archive\n"
          "(its first member, which must be deflated) to standard output.\n"
          "\n"
          "  -t                 test: decompress and verify, write nothing\n"
          "  -l                 list the size each file records, without decompressing\n"
          "  -b SIZE            read SIZE bytes at a time (default 64K; suffixes K, M, G)\n"
          "      --gzip         read every file as a gzip file\n"
          "      --zip          read every file as a zip archive\n"
          "      --progress     show a progress line on standard error\n"
          "      --no-progress  do not (the default shows one when standard error is\n"
          "                     a terminal and standard output is not)\n"
          "  -h, --help         show this help\n"
          "      --version      show the version\n"
          "\n"
          "Exit status: 0 every file verified, 1 an error, 2 a warning and no error.\n",
          progname);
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

static void progress_show(struct progress *p, uint64_t done, double t) {
  char line[512], size[32], rate[32];
  double elapsed = t - p->start;
  human(size, sizeof size, (double)done);
  human(rate, sizeof rate, elapsed > 0 ? (double)done / elapsed : 0);
  int len = snprintf(line, sizeof line, "%s: %s, %s/s", p->name, size, rate);
  if (p->total != 0 && done <= p->total && len > 0 && (size_t)len < sizeof line) {
    unsigned pct = (unsigned)(done * 100 / p->total);
    unsigned fill = (unsigned)(done * BAR_WIDTH / p->total);
    char bar[BAR_WIDTH + 1];
    memset(bar, '#', fill);
    memset(bar + fill, '.', BAR_WIDTH - fill);
    bar[BAR_WIDTH] = '\0';
    snprintf(line + len, sizeof line - (size_t)len, ", %3u%% [%s]", pct, bar);
  }
  size_t shown = strlen(line);
  fprintf(stderr, "\r%s%*s", line, shown < p->width ? (int)(p->width - shown) : 0, "");
  p->width = shown;
  p->last = t;
}

static void progress_update(struct progress *p, uint64_t done) {
  if (!p->on)
    return;
  double t = now();
  if (t - p->last >= PROGRESS_INTERVAL)
    progress_show(p, done, t);
}

/* The last progress line, ended so that a message can follow. */
static void progress_end(struct progress *p, uint64_t done) {
  if (!p->on)
    return;
  progress_show(p, done, now());
  fputc('\n', stderr);
  p->on = 0;
}

static void report(const char *path, const char *what) { fprintf(stderr, "%s: %s: %s\n", progname, path, what); }

/* Whether the file starts with the gzip magic; -1 with errno when it cannot be read. */
static int gzip_magic(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f)
    return -1;
  unsigned char m[2];
  int is = fread(m, 1, 2, f) == 2 && m[0] == 0x1F && m[1] == 0x8B;
  fclose(f);
  return is;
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

static int list_file(const char *path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    report(path, "is a directory");
    return FAILED;
  }
  int is_gzip = gzip_magic(path);
  if (is_gzip < 0) {
    char msg[256];
    snprintf(msg, sizeof msg, "cannot open: %s", strerror(errno));
    report(path, msg);
    return FAILED;
  }
  printf("%13" PRIu32 "  %s%s\n", VekGetOrigSize(path), path, is_gzip ? "" : "  (not a gzip file: no meaning)");
  return DONE;
}

/* Decompresses one file; *stop is set when the output is gone, so no further file is worth doing. */
static int cat_file(const char *path, const struct options *o, unsigned char *buf, int *stop) {
  char msg[256];
  struct stat st;
  int known = stat(path, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    report(path, "is a directory");
    return FAILED;
  }
  struct progress p = {o->progress, path, 0, 0, 0, 0};
  if (p.on) {
    /* The gzip trailer's size is a total only for a gzip file; a larger
       output shows it was not (several members, or 4 GiB and more). Nor can
       deflate data grow by more than 1032 to 1, so a larger recorded size
       is none (a truncated file ends in arbitrary bytes). */
    if (known && (o->ziptype == 2 || (o->ziptype == 0 && gzip_magic(path) == 1))) {
      p.total = VekGetOrigSize(path);
      if (p.total > (uint64_t)st.st_size * MAX_RATIO)
        p.total = 0;
    }
    p.start = now();
    p.last = p.start;
  }

  errno = 0;
  int r = VekUnzOpen(path, o->ziptype);
  if (r != 0) {
    if (r == 10) {
      snprintf(msg, sizeof msg, "cannot open%s%s", errno ? ": " : "", errno ? strerror(errno) : "");
      report(path, msg);
    } else {
      VekUnzClose();
      report(path, "not enough memory to decompress");
    }
    return FAILED;
  }

  uint64_t done = 0;
  for (;;) {
    int n = VekUnzRead(buf, o->readsize);
    if (n < 0) {
      VekUnzClose();
      progress_end(&p, done);
      if (done != 0)
        snprintf(msg, sizeof msg, "corrupt or truncated data after %" PRIu64 " bytes", done);
      else
        snprintf(msg, sizeof msg, "%s, or corrupt data",
                 o->ziptype == 1   ? "not a zip file with a deflated first member"
                 : o->ziptype == 2 ? "not a gzip file"
                                   : "not a gzip or zip file");
      report(path, msg);
      return FAILED;
    }
    if (!o->test && write_all(buf, (size_t)n) != 0) {
      int e = errno;
      VekUnzClose();
      progress_end(&p, done);
      *stop = 1;
      if (e == EPIPE)
        return DONE;
      snprintf(msg, sizeof msg, "cannot write to standard output: %s", strerror(e));
      report(path, msg);
      return FAILED;
    }
    done += (uint64_t)n;
    progress_update(&p, done);
    if ((uint32_t)n < o->readsize)
      break;
  }

  /* Read to its end, so the close checks everything: a -1 here can only be
     a failed check, and a 6 only another member. */
  int c = VekUnzClose();
  progress_end(&p, done);
  switch (c) {
  case 0:
    return DONE;
  case 5:
    report(path, "warning: the member is not followed by a zip central directory (damaged or unusual archive)");
    return WARNING;
  case 6:
    report(path, "warning: the archive holds further members; only the first was decompressed");
    return WARNING;
  case -1:
    report(path, "CRC-32 or length does not match: the data is damaged or the file truncated");
    return FAILED;
  default:
    snprintf(msg, sizeof msg, "unexpected result %d when closing", c);
    report(path, msg);
    return FAILED;
  }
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

static int worse(int status, int outcome) {
  if (status == FAILED || outcome == FAILED)
    return FAILED;
  return status == WARNING || outcome == WARNING ? WARNING : DONE;
}

int main(int argc, char **argv) {
  enum { OPT_GZIP = 256, OPT_ZIP, OPT_PROGRESS, OPT_NO_PROGRESS, OPT_VERSION };
  static const struct option longopts[] = {{"gzip", no_argument, NULL, OPT_GZIP},
                                           {"zip", no_argument, NULL, OPT_ZIP},
                                           {"progress", no_argument, NULL, OPT_PROGRESS},
                                           {"no-progress", no_argument, NULL, OPT_NO_PROGRESS},
                                           {"help", no_argument, NULL, 'h'},
                                           {"version", no_argument, NULL, OPT_VERSION},
                                           {NULL, 0, NULL, 0}};
  struct options o = {0, 0, -1, 0, DEFAULT_READ_SIZE};
  int c;
  opterr = 0;
  while ((c = getopt_long(argc, argv, ":tlb:h", longopts, NULL)) != -1) {
    switch (c) {
    case 't':
      o.test = 1;
      break;
    case 'l':
      o.list = 1;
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
      return DONE;
    case OPT_VERSION:
      printf("%s %s\n", progname, VEKUNZ_VERSION);
      return DONE;
    case ':':
      fprintf(stderr, "%s: option '%s' needs an argument\n", progname, argv[optind - 1]);
      fprintf(stderr, "Try '%s --help' for more information.\n", progname);
      return FAILED;
    default:
      if (optopt > 0 && optopt < 256)
        fprintf(stderr, "%s: invalid option '-%c'\n", progname, optopt);
      else
        fprintf(stderr, "%s: invalid option '%s'\n", progname, argv[optind - 1]);
      fprintf(stderr, "Try '%s --help' for more information.\n", progname);
      return FAILED;
    }
  }
  if (optind >= argc) {
    fprintf(stderr, "%s: no file given\nTry '%s --help' for more information.\n", progname, progname);
    return FAILED;
  }
  if (o.progress < 0)
    o.progress = isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO);

  /* A reader that goes away (vekunzcat big.gz | head) shows up as EPIPE. */
  signal(SIGPIPE, SIG_IGN);

  int status = DONE;
  if (o.list) {
    printf("%13s  %s\n", "size", "file  (recorded size modulo 2^32: meaningful only for a single-member gzip file)");
    for (int i = optind; i < argc; i++)
      status = worse(status, list_file(argv[i]));
    if (fflush(stdout) != 0 && errno != EPIPE) {
      fprintf(stderr, "%s: cannot write to standard output: %s\n", progname, strerror(errno));
      status = FAILED;
    }
    return status;
  }

  unsigned char *buf = malloc(o.readsize);
  if (!buf) {
    fprintf(stderr, "%s: no memory for a read buffer of %" PRIu32 " bytes\n", progname, o.readsize);
    return FAILED;
  }
  int stop = 0;
  for (int i = optind; i < argc && !stop; i++)
    status = worse(status, cat_file(argv[i], &o, buf, &stop));
  free(buf);
  return status;
}
