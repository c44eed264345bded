/* list.c - vekunzcat -l: the sizes each regular file records, read without decompressing it. */
#include <errno.h>
#include <inttypes.h>
#include <string.h>
#include <unistd.h>

#include <vekunzx.h>

#include "vekunzcat.h"

/* A listing row: compressed size, uncompressed size and its mark, ratio, name. */
#define LIST_ROW "%13" PRIu64 "  %13s%c %7s  %s\n"

struct totals {
  int files;
  uint64_t size;
  uint64_t usize;
  int inexact;  /* some row's size is marked or unknown: the total is at least what it says */
  int no_ratio; /* some row shows no ratio */
  int marks[3]; /* a '?', a '+' and a '!' was shown */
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

/* The library's verdict on the member's header, read without decoding: VEKUNZX_OK, or the refusal, its text in
   msg. -l leaves standard input where it stood. */
static int header_verdict(const struct source *s, int ziptype, int is_stdin, char *msg, size_t len) {
  int code = VekUnzXOpenFd(s->fd, ziptype, 0);
  if (code == VEKUNZX_OK && VekUnzXHeader() != 0)
    code = VekUnzXError();
  snprintf(msg, len, "%s", VekUnzXMessage());
  VekUnzXClose();
  if (is_stdin)
    lseek(s->fd, (off_t)s->base, SEEK_SET);
  return code;
}

/* A member whose header the library refuses but whose sizes are there to list: not one that is no member, cut
   short, unread or unreadable. */
static int refused_member(int code) {
  return code >= VEKUNZX_E_FHCRC && code <= VEKUNZX_E_METHOD && code != VEKUNZX_E_ZIP_LONG;
}

/* Lists one file; -1 when standard output failed. */
static int list_file(struct input *in, const struct options *o, struct totals *t, int *status) {
  struct source src;
  *status = FAILED;
  if (open_source(in, &src, 1) != 0)
    return 0;
  if (!src.seekable) {
    report(in, "not a regular file: its recorded sizes cannot be read ahead");
    close_source(&src);
    return 0;
  }
  char msg[256];
  int code = header_verdict(&src, o->ziptype, in->is_stdin, msg, sizeof msg);
  if (code != VEKUNZX_OK && !refused_member(code)) {
    report(in, msg);
    close_source(&src);
    return 0;
  }

  /* A gzip file records its size modulo 2^32 (its last member's), and deflate expands at most MAX_RATIO to 1:
     a file that could hold 4 GiB or more shows '+', a size beyond reach '?'. A member that decoding refuses shows
     '!' before all: its sizes are the header's, but no data comes of it. */
  uint64_t size = src.size, usize = 0;
  char num[24] = "-", rat[16] = "-";
  char mark = ' ';
  int have_usize = 1;
  if (zip_signed(&src, o->ziptype))
    have_usize = zip_usize(&src, &usize);
  else {
    usize = recorded_size(&src);
    if (usize > size * MAX_RATIO)
      mark = '?';
    else if (size * MAX_RATIO > UINT32_MAX)
      mark = '+';
  }
  if (code != VEKUNZX_OK)
    mark = '!';
  close_source(&src);
  if (have_usize)
    snprintf(num, sizeof num, "%" PRIu64, usize);
  if (have_usize && mark != '?')
    ratio(rat, sizeof rat, size, usize);
  /* The sizes of a refused member are what its header records: a warning, not an error. */
  *status = mark == '!' ? WARNING : DONE;
  t->files++;
  t->size += size;
  t->inexact |= mark == '?' || mark == '+' || !have_usize;
  t->no_ratio |= !have_usize || mark == '?';
  if (mark != ' ')
    t->marks[mark == '?' ? 0 : mark == '+' ? 1 : 2] = 1;
  if (have_usize && mark != '?')
    t->usize += usize;
  return list_line(LIST_ROW, size, num, mark, rat, in->shown);
}

int list_files(struct input *ins, int count, const struct options *o) {
  struct totals t = {0, 0, 0, 0, 0, {0, 0, 0}};
  int status = DONE, failed = 0;
  printf("%13s  %13s  %7s  %s\n", "compressed", "uncompressed", "ratio", "name");
  failed = fflush(stdout) != 0;
  for (int i = 0; i < count && !failed; i++) {
    int r;
    failed = list_file(&ins[i], o, &t, &r) != 0;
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
  if (!failed && t.marks[2])
    failed = printf("! decompressing refuses this member: vekunzcat -t names the reason\n") < 0;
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
