/* vekunzcat.h - what the parts of vekunzcat share: the options, the input and its feed to the library, the member
   header read ahead, the output, the progress line, and the jobs each part does for the others. */
#ifndef VEKUNZCAT_H
#define VEKUNZCAT_H

#include <pthread.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

/* Exit statuses, as gzip tools have them; an error outweighs a warning. */
enum { DONE = 0, FAILED = 1, WARNING = 2 };

#define DEFAULT_READ_SIZE 65536u
#define MAX_READ_SIZE 2147483647u /* the largest read the library takes */
#define MAX_RATIO 1032u           /* deflate's largest expansion of compressed into decompressed bytes */
#define STDIN_NAME "-"
#define OUT_SIZE 65536u /* the output is written in pieces of at least this size */

/* The input. vekunzcat reads every file itself and hands the library one member at a time through a pipe, which
   the library opens as /dev/fd/N; a thread of its own keeps the pipe filled while the library decodes. */
#define CHUNK 65536u /* one read of the input */
/* The input kept behind what went into the pipe, at least: what the library read ahead of a member's end, where the
   next member is looked for. From the current member's start on, all of it is kept while there is room, so that a
   member that fails can be decoded again. */
#define KEEP (1u << 20)
#define FILE_AHEAD (256u << 10) /* how far a regular file is read ahead of the pipe */
/* How far other input is read ahead: far enough that a whole read of the library may be made (see SPEND). */
#define PIPE_AHEAD_MIN (1u << 20)
#define PIPE_AHEAD_MAX (64u << 20)
/* What a read of the library may take of the input: at most SPEND bytes per byte it delivers (deflate needs less
   than 2; a flush after every byte needs 7), and SPEND_SLACK once for the block headers it meets. */
#define SPEND 8u
#define SPEND_SLACK 4096u

/* Also argv[0] once the run starts: getopt_long names the program by it. */
extern char progname[];

struct options {
  int test;
  int list;
  int force; /* data that is neither container is written as it is */
  int progress;
  int quiet;
  int verbose;
  int ziptype; /* VEKUNZ_DETECT, VEKUNZ_ZIP or VEKUNZ_GZIP */
  uint32_t readsize;
};

/* A file operand: the name it is opened by, and the name it is shown by (both allocated once NAME.gz stands for
   NAME). */
struct input {
  char *name;
  char *shown;
  int is_stdin;
};

int worse(int status, int outcome);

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
/* Standard output: out_put buffers, out_flush writes what is buffered; -1 with errno when the output failed. */
int out_put(const unsigned char *p, size_t n);
int out_flush(void);
/* Flushes standard output at the end of a run; a closed pipe is not an error. */
int finish_stdout(void);

/* ---- The input of one file and the pipe that gives the library one member of it (feed.c). */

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
  uint64_t keep;       /* the current member's start: kept from here on while there is room */
  uint64_t floor;      /* bytes below it may be dropped in any case */
  uint64_t ahead;      /* the thread reads at most this far ahead of 'sent' */
  uint64_t pipe_ahead; /* 'ahead' for an input that is not a regular file */
  int eof;
  int err;        /* errno of a failed read of the input: the input ends at errat */
  uint64_t errat; /* where a read failed (UINT64_MAX: none); a regular file read again ends there too */
  int r, w;       /* the current stream's pipe; w is -1 when no stream is fed */
  int wake[2];    /* a byte here wakes the thread from its poll */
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

uint64_t feed_end(const struct feed *f);
/* Up to n bytes at offset 'at', read as far as needed; the number copied. */
size_t feed_copy(struct feed *f, uint64_t at, unsigned char *b, size_t n);
/* The byte at 'at': -1 past the end of the input (or at a read error), -2 when the buffer cannot reach it. */
int feed_byte(struct feed *f, uint64_t at);
/* Whether the bytes [at, at + n) are read, or the input has ended before them: no read would wait for them. */
int feed_has(const struct feed *f, uint64_t at, size_t n);
/* Reads one chunk of the input into the buffer, making room below what is kept when it is full. Returns the bytes
   read, 0 at the end of the input or when there is no room, -1 after a read error. */
ssize_t feed_fill(struct feed *f);
/* Starts a file: nothing read, no error known. */
void feed_reset(struct feed *f);
/* The decoding holds the lock but while a stream runs: from here to the first stream_start, and from each
   stream_stop to the next stream_start or feed_finish. */
void feed_take(struct feed *f);
/* Makes the pipe of a stream that starts at 'at' (already in the buffer, or still to be read), fills it with what
   the buffer holds, and has the thread feed it the rest; 0, or -1 with errno (the lock is still held then). */
int stream_start(struct feed *f, uint64_t at);
/* Takes the lock back once the library has closed the stream, and closes the pipe. 1 when the library had taken all
   of the input, which ended at a failed read: what went wrong with the stream is that read; else 0. */
int stream_stop(struct feed *f);
/* While a stream runs: how far the library has read its input, how far the input is read, and whether it has
   ended, counted together. */
void stream_count(struct feed *f, uint64_t *taken, uint64_t *got, int *ended);
/* Ends the thread at the end of a file, and gives up the lock. */
void feed_finish(struct feed *f);
/* Reads n bytes at offset 'at' of a regular file: whether they were there. */
int read_at(const struct source *s, uint64_t at, unsigned char *b, size_t n);
/* Opens an operand once (NAME.gz when NAME does not exist), without waiting for a FIFO's writer when 'nowait':
   everything about the file is then read from this one open file. 0, or -1 once the reason is reported. */
int open_source(struct input *in, struct source *s, int nowait);
void close_source(struct source *s);
/* The library's size query of the open file: its last four bytes. */
uint32_t recorded_size(const struct source *s);

/* ---- The header of a member, read before the library reads it (peek.c). */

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

/* A member's header as read ahead of the library. */
struct peek {
  int container;   /* CT_*, what the library reads the member as */
  int refusal;     /* RF_*: why the library will refuse it */
  unsigned value;  /* the header field that the refusal names */
  int zip64;       /* a zip member whose length the library checks against a field not holding it */
  int sizes_after; /* zip: the sizes follow the data (flag bit 3) */
  int have_usize;  /* zip: usize is the member's recorded uncompressed size */
  uint64_t usize;
};

/* Reads the header of the member at 'at' ahead of the library, as 'ziptype' selects the container. */
void peek_member(struct feed *f, uint64_t at, int ziptype, struct peek *pk);
/* The refusal's text, or the read error's when the input failed where the header was to be. */
void refusal_message(const struct peek *pk, const struct feed *f, char *msg, size_t len);
/* The uncompressed size that the central directory's first entry records, when that entry is the member at the
   start of the file (the only one the library reads). */
int zip_directory_usize(const struct source *s, uint64_t *usize);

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

/* ---- Decoding (decode.c), what follows a member (boundary.c), listing (list.c). */

/* A file being decoded. */
struct run {
  const struct options *o;
  struct feed *f;
  unsigned char *buf; /* one read */
  struct progress p;
  uint64_t done;   /* bytes decoded from the file */
  uint64_t member; /* of them, the current member's */
  int out_err;     /* errno of the failed output, 0 while it works */
  int read_err;    /* errno of the failed read of the input that the member's stream met, 0 for none */
  char msg[256];
};

/* Called on the decoding's side before a read of input that is not a regular file may wait for its writer (feed.c):
   what is decoded is written out first. */
void input_wait(void);
/* Writes what is decoded (unless -t); -1 once the output has failed. */
int deliver(struct run *r, const unsigned char *p, size_t n);

/* What follows a gzip member that verified and ended at 'end'. */
enum { NEXT_MEMBER, NEXT_END, NEXT_TRAILING, NEXT_READ_ERROR };
/* Looks at the bytes at 'end' exactly: another member (its start in *next), zeros to the end of the input, zeros and
   then a member, or other data. Output decoded so far is written before any wait for more input. */
int next_member(struct run *r, uint64_t end, uint64_t *next);
/* Writes the input from 'at' on as it is (the -f of data that is neither container): an outcome. */
int copy_input(struct run *r, uint64_t at);
/* Reads the rest of the input and drops it. */
void drain_input(struct feed *f);

/* Decompresses one file; *stop is set when the output is gone, so no further file is worth doing. 'later_stdin':
   standard input is named again later, so it is read to its end here. */
int cat_file(struct input *in, const struct options *o, struct feed *f, unsigned char *buf, int later_stdin, int *stop);
int list_files(struct input *ins, int count, const struct options *o, struct feed *f);

#endif
