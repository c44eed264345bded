/* main.c - vekunzcat's command line: the options, the operands, and the run over them. */
#define _GNU_SOURCE
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vekunzx.h>

#include "vekunzcat.h"

/* Turns the command line into one set of options and an array of operands, then passes these to
   list_files for a listing or to cat_files for decompression. parse_options runs to its end before
   an operand is opened, and its return value decides whether the run goes on or ends there. The
   operands' results are merged with worse(), so the exit status speaks for the whole run and not
   just for the last file. main owns the names and the read buffer and frees them after the run. */
char progname[] = "vekunzcat";

/* The text is fixed, so a change to the option table, DEFAULT_READ_SIZE or the exit statuses has
   to be repeated here by hand. */
static void usage(FILE *to) {
  fprintf(to,
          "Usage: %s [OPTION]... [FILE]...\n"
          "Write the decompressed data of each gzip file (every member, in order) or zip\n"
          "archive (its first member, which must be deflated) to standard output. With no\n"
          "FILE, or when FILE is -, read standard input from where it stands. A FILE that\n"
          "does not exist is looked for as FILE.gz.\n"
          "\n"
          "  -c, --stdout       write to standard output (what it does anyway)\n"
          "  -d, --decompress   decompress (what it does anyway)\n"
          "  -f, --force        write data that is neither gzip nor zip as it is\n"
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

/* A read size: digits with an optional K, M or G (powers of 1024). */
static int parse_size(const char *s, uint32_t *result) {
  /* strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
     first character must be a digit. */
  if (*s < '0' || *s > '9')
    return -1;
  /* Overflow shows only in errno, which strtoull leaves alone on success. */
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
  /* The limit is shifted down instead of v up, so the shift below cannot overflow. "64K" gives v =
     64 and shift = 10, hence 65536; "64KB" fails because 'B' is left at end. */
  if (*end != '\0' || v == 0 || v > (MAX_READ_SIZE >> shift))
    return -1;
  *result = (uint32_t)(v << shift);
  return 0;
}

/* Returns FAILED so that a caller can pass it straight on as the exit status. */
static int try_help(void) {
  fprintf(stderr, "Try '%s --help' for more information.\n", progname);
  return FAILED;
}

static void out_of_memory(void) { fprintf(stderr, "%s: out of memory\n", progname); }

/* Reads the options into *o: -1 to go on to the operands, from optind on, or the exit status of a run that ends
   here (help, version, a wrong command line). */
static int parse_options(int argc, char **argv, struct options *o) {
  /* Values from 256 up cannot collide with the option letters, which share the same switch. */
  enum { OPT_GZIP = 256, OPT_ZIP, OPT_PROGRESS, OPT_NO_PROGRESS };
  static const struct option longopts[] = {{"stdout", no_argument, NULL, 'c'},
                                           {"decompress", no_argument, NULL, 'd'},
                                           {"force", no_argument, NULL, 'f'},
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
  *o = (struct options){0, 0, 0, -1, 0, 0, VEKUNZX_DETECT, DEFAULT_READ_SIZE};
  int c;
  /* GNU getopt_long moves operands behind the options, so "a.gz -t" works too and the operands are
     contiguous from optind. */
  while ((c = getopt_long(argc, argv, "cdftlqvb:hV", longopts, NULL)) != -1) {
    switch (c) {
    case 'c':
    case 'd':
      break;
    case 'f':
      o->force = 1;
      break;
    case 't':
      o->test = 1;
      break;
    case 'l':
      o->list = 1;
      break;
    case 'q':
      /* -q and -v cancel each other, and the later one wins: "-q -v" ends with verbose 1 and quiet
         0. */
      o->quiet = 1;
      o->verbose = 0;
      break;
    case 'v':
      o->verbose = 1;
      o->quiet = 0;
      break;
    case 'b':
      if (parse_size(optarg, &o->readsize) != 0) {
        fprintf(stderr, "%s: invalid read size '%s': give 1 to %u bytes, or with a suffix K, M or G\n", progname,
                optarg, MAX_READ_SIZE);
        return FAILED;
      }
      break;
    case OPT_GZIP:
      o->ziptype = VEKUNZX_GZIP;
      break;
    case OPT_ZIP:
      o->ziptype = VEKUNZX_ZIP;
      break;
    case OPT_PROGRESS:
      o->progress = 1;
      break;
    case OPT_NO_PROGRESS:
      o->progress = 0;
      break;
    case 'h':
      /* Ends the run at once, so options after this one are not looked at. */
      usage(stdout);
      return finish_stdout();
    case 'V':
      printf("%s %s\n", progname, VEKUNZ_VERSION_STRING);
      return finish_stdout();
    default:
      /* getopt_long has already printed what is wrong; only the hint is added. */
      return try_help();
    }
  }
  /* Checked after the loop, so the order of the two options does not matter. */
  if (o->test && o->list) {
    fprintf(stderr, "%s: -t and -l cannot be used together\n", progname);
    return try_help();
  }
  /* Still -1 when neither progress option was given. The default depends on -t, which may come
     last, so it is settled here. */
  if (o->progress < 0)
    o->progress = isatty(STDERR_FILENO) && (o->test || !isatty(STDOUT_FILENO));

  return -1;
}

/* Decompresses the operands in order, until the output is gone. */
static int cat_files(struct input *ins, int count, const struct options *o, unsigned char *buf) {
  int status = DONE, stop = 0, later_stdin = 0;
  for (int i = 0; i < count; i++)
    later_stdin += ins[i].is_stdin;
  for (int i = 0; i < count && !stop; i++) {
    /* Taken off before the call, so cat_file learns only whether a later operand is standard input
       too. For "- a.gz -" the count goes 2, then 1, 1 and 0 at the three calls. */
    later_stdin -= ins[i].is_stdin;
    status = worse(status, cat_file(&ins[i], o, buf, later_stdin > 0, &stop));
  }
  return status;
}

int main(int argc, char **argv) {
  /* getopt_long's messages name the option as typed, and the program by argv[0]. */
  if (argc > 0)
    argv[0] = progname;
  /* A reader that goes away (vekunzcat big.gz | head) shows up as EPIPE. */
  signal(SIGPIPE, SIG_IGN);
  struct options o;
  int status = parse_options(argc, argv, &o);
  if (status >= 0)
    return status;

  /* Without operands there is still one entry, filled with STDIN_NAME below. */
  int count = optind < argc ? argc - optind : 1;
  /* Zeroed, so that the cleanup can free every entry even if the loop below stops early:
     free(NULL) does nothing. */
  struct input *ins = calloc((size_t)count, sizeof *ins);
  unsigned char *buf = o.list ? NULL : malloc(o.readsize);
  /* A listing has no read buffer, so a NULL buf counts as a failure only without -l. */
  int ok = ins && (o.list || buf);
  for (int i = 0; ok && i < count; i++) {
    const char *arg = optind < argc ? argv[optind + i] : STDIN_NAME;
    /* Both names must be heap copies: open_name frees and replaces them when it opens NAME.gz
       instead. */
    ins[i] = (struct input){strdup(arg), shown_name(arg), strcmp(arg, STDIN_NAME) == 0};
    ok = ins[i].name && ins[i].shown;
  }

  status = FAILED;
  if (!ok)
    out_of_memory();
  else
    status = o.list ? list_files(ins, count, &o) : cat_files(ins, count, &o, buf);
  for (int i = 0; ins && i < count; i++) {
    free(ins[i].name);
    free(ins[i].shown);
  }
  free(ins);
  free(buf);
  return status;
}
