/* vekunzcat.h - what the parts of vekunzcat share: the options, the operands, and each part's jobs for the parts
   above it.

   The parts, each calling only those below it (and the extended library, libvekunz32x, through vekunzx.h):

     main.c        the command line, the operands, the run over them
      ├─► decode.c   one file decoded: its members in turn, what follows each, the output written before a wait
      └─► list.c     -l: the sizes each file records
           └─► peek.c   the sizes a zip member records, read ahead of decoding
     decode.c, list.c, peek.c ─► source.c     an operand opened, a regular file read at an offset
     decode.c ─► progress.c                   the progress line
     every part ─► output.c                   names as shown, the messages, standard output
*/
#ifndef VEKUNZCAT_H
#define VEKUNZCAT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Exit statuses, as gzip tools have them; an error outweighs a warning. */
enum { DONE = 0, FAILED = 1, WARNING = 2 };

static inline int worse(int status, int outcome) {
  if (status == FAILED || outcome == FAILED)
    return FAILED;
  return status == WARNING || outcome == WARNING ? WARNING : DONE;
}

#define DEFAULT_READ_SIZE 65536u
#define MAX_READ_SIZE 2147483647u /* the largest read the library takes */
#define MAX_RATIO 1032u           /* deflate's largest expansion of compressed into decompressed bytes */
#define STDIN_NAME "-"
#define OUT_SIZE 65536u /* the output is written in pieces of at least this size */

/* Also argv[0] once the run starts: getopt_long names the program by it. */
extern char progname[];

struct options {
  int test;
  int list;
  int force; /* data that is neither container is written as it is */
  int progress;
  int quiet;
  int verbose;
  int ziptype; /* VEKUNZX_DETECT, VEKUNZX_ZIP or VEKUNZX_GZIP */
  uint32_t readsize;
};

/* A file operand: the name it is opened by, and the name it is shown by (both allocated once NAME.gz stands for
   NAME). */
struct input {
  char *name;
  char *shown;
  int is_stdin;
};

/* ---- Names and output (output.c). */

uint32_t le16(const unsigned char *p);
uint32_t le32(const unsigned char *p);
uint64_t le64(const unsigned char *p);
/* The shown form of a name: control characters, backslashes and what is not UTF-8 escaped, so that no name can end
   a line, move the cursor or hide what it is. Allocated; null when there is no memory. */
char *shown_name(const char *name);
/* The columns a shown name takes, and the end of it that takes at most 'cols' columns, whole units only. */
size_t name_columns(const char *s);
const char *name_tail(const char *s, size_t cols);
/* "vekunzcat: NAME: what", and with ": strerror(errno)" after it. */
void report(const struct input *in, const char *what);
void report_errno(const struct input *in, const char *what);
/* Standard output: out_put buffers, out_flush writes what is buffered, out_held says how much that is; -1 with
   errno when the output failed. */
int out_put(const unsigned char *p, size_t n);
int out_flush(void);
size_t out_held(void);
/* Flushes standard output at the end of a run; a closed pipe is not an error. */
int finish_stdout(void);

/* ---- The progress line (progress.c). */

struct progress {
  int on;
  const char *name; /* shown form */
  uint32_t total;   /* 0: no plausible total */
  double start;
  double last;
  uint64_t checked; /* the count when the clock was last looked at */
  size_t width;     /* columns of the line on the terminal, 0 when none is shown */
};

void progress_begin(struct progress *p);
void progress_update(struct progress *p, uint64_t done);
/* Blanks the line shown, so that the terminal is as it was and a message can follow. */
void progress_clear(struct progress *p);

/* ---- An operand (source.c). */

/* An operand opened: standard input as it stands, or the file. A regular file's offsets count from 'base', where
   it stood. */
struct source {
  int fd;
  int own; /* opened here, closed at the end */
  int seekable;
  uint64_t base;
  uint64_t size;  /* a regular file's size from base */
  uint64_t total; /* and its whole size */
};

/* Opens an operand once (NAME.gz when NAME does not exist), without waiting for a FIFO's writer when 'nowait':
   everything about the file is then read from this one open file. 0, or -1 once the reason is reported. */
int open_source(struct input *in, struct source *s, int nowait);
void close_source(struct source *s);
/* Reads n bytes at offset 'at' of a regular file: whether they were there. */
int read_at(const struct source *s, uint64_t at, unsigned char *b, size_t n);
/* What a gzip file's last four bytes record: its last member's size modulo 2^32 (0 when it has no four bytes). */
uint32_t recorded_size(const struct source *s);
/* Reads the rest of the input and drops it. */
void drain_source(const struct source *s);

/* ---- The sizes a zip member records, read ahead of decoding (peek.c). */

/* Whether the regular file is read as a zip archive under 'ziptype': it starts with a zip local header's
   signature, or --zip asks for one. */
int zip_signed(const struct source *s, int ziptype);
/* The uncompressed size that the zip member at the file's start records: in its local header, its zip64 field,
   or the central directory's entry when the sizes follow the data. Whether one was found. */
int zip_usize(const struct source *s, uint64_t *usize);

/* ---- One file decoded (decode.c), and the listing (list.c). */

/* Decompresses one file; *stop is set when the output is gone, so no further file is worth doing. 'later_stdin':
   standard input is named again later, so it is read to its end here. */
int cat_file(struct input *in, const struct options *o, unsigned char *buf, int later_stdin, int *stop);
int list_files(struct input *ins, int count, const struct options *o);

#endif
