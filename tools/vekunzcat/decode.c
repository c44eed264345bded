/* decode.c - one file decoded through libvekunz32x: its members in turn, what follows each, what is decoded written
   out before a wait for the input, and the file's one line of result. */
#define _GNU_SOURCE
#include <errno.h>
#include <inttypes.h>
#include <unistd.h>

#include <vekunzx.h>

#include "vekunzcat.h"

/* A file being decoded. */
struct run {
  const struct options *o;
  const struct source *src;
  unsigned char *buf; /* one read */
  struct progress p;
  uint64_t done; /* bytes decoded from the file */
  int out_err;   /* errno of the failed output, 0 while it works */
  char msg[256];
};

/* One file's result as the run reports it. */
struct outcome {
  int status;
  const char *what; /* the message, null when there is nothing to say */
  uint64_t size;    /* the input's size: a regular file's, or what the stream used */
  uint64_t done;    /* bytes decoded */
};

/* The one stderr line of a file: as -q and -v have it. */
static int conclude(const struct input *in, const struct options *o, const struct outcome *r) {
  if (o->verbose) {
    char sizes[96];
    int len = snprintf(sizes, sizeof sizes, "%" PRIu64 " -> %" PRIu64 " bytes", r->size, r->done);
    if (r->done != 0)
      snprintf(sizes + len, sizeof sizes - (size_t)len, ", %.1f%%",
               100.0 * ((double)r->done - (double)r->size) / (double)r->done);
    fprintf(stderr, "%s: %s: %s, %s\n", progname, in->shown, sizes, r->what ? r->what : "OK");
  } else if (r->what && !(o->quiet && r->status == WARNING))
    fprintf(stderr, "%s: %s: %s\n", progname, in->shown, r->what);
  return r->status;
}

/* Writes what is decoded (unless -t); -1 once the output has failed. */
static int deliver(struct run *r, const unsigned char *p, size_t n) {
  if (!r->o->test && out_put(p, n) != 0) {
    r->out_err = errno;
    return -1;
  }
  r->done += n;
  progress_update(&r->p, r->done);
  return 0;
}

/* Called by the library before it waits for input that has not come: the output held is written first, so that a
   stalled writer does not hold back what came before it. A failed output stops the file at its next write. */
static void before_wait(void *ctx) {
  struct run *r = ctx;
  if (!r->out_err && out_held() != 0 && out_flush() != 0)
    r->out_err = errno;
}

/* A member's data read to its end and verified, read until it failed, or stopped by the output. */
enum { MEMBER_VERIFIED, MEMBER_FAILED, MEMBER_STOPPED };

static int read_member(struct run *r) {
  uint32_t len = r->o->readsize;
  for (;;) {
    int n = VekUnzXRead(r->buf, len);
    if (n <= 0)
      return n == 0 ? MEMBER_VERIFIED : MEMBER_FAILED;
    if (deliver(r, r->buf, (size_t)n) != 0)
      return MEMBER_STOPPED;
  }
}

/* The library's reason for the failure; a fault of the compressed data with the bytes written before it. */
static int failure(struct run *r, const char **what) {
  int code = VekUnzXError();
  if (code >= VEKUNZX_E_BLOCK && code <= VEKUNZX_E_TRUNCATED)
    snprintf(r->msg, sizeof r->msg, "%s after %" PRIu64 " bytes", VekUnzXMessage(), r->done);
  else
    snprintf(r->msg, sizeof r->msg, "%s", VekUnzXMessage());
  *what = r->msg;
  return FAILED;
}

/* The member loop, from the stream's first member: each read to its end, then what follows it, until one fails
   or nothing follows the last; the outcome, with its message in *what. */
static int decode_members(struct run *r, const char **what) {
  if (VekUnzXHeader() != 0)
    return failure(r, what);
  int container = (int)VekUnzXInfo(VEKUNZX_INFO_CONTAINER);
  /* The gzip trailer's size is a total only for a gzip file of one member, which a second member shows it was not.
     Nor can deflate data grow by more than MAX_RATIO to 1, so a larger recorded size is none (a truncated file
     ends in arbitrary bytes). */
  if (r->p.on && r->src->seekable && container == VEKUNZX_GZIP) {
    r->p.total = recorded_size(r->src);
    if (r->p.total > r->src->size * MAX_RATIO)
      r->p.total = 0;
  }
  for (;;) {
    int got = read_member(r);
    if (got != MEMBER_VERIFIED)
      return got == MEMBER_FAILED ? failure(r, what) : DONE;
    switch (VekUnzXNext(NULL)) {
    case VEKUNZX_NEXT_END:
      return DONE;
    case VEKUNZX_NEXT_MEMBER:
    case VEKUNZX_NEXT_PADDED:
      r->p.total = 0;
      continue;
    case VEKUNZX_NEXT_OTHER:
      *what = container == VEKUNZX_ZIP
                  ? "warning: the member is not followed by a zip central directory (damaged or unusual archive)"
                  : "warning: trailing data after the last member, ignored";
      return WARNING;
    case VEKUNZX_NEXT_ZIP_MEMBER:
      *what = "warning: the archive holds further members; only the first was decompressed";
      return WARNING;
    default:
      return failure(r, what);
    }
  }
}

int cat_file(struct input *in, const struct options *o, unsigned char *buf, int later_stdin, int *stop) {
  struct source src;
  if (open_source(in, &src, 0) != 0)
    return FAILED;
  struct run r = {o, &src, buf, {o->progress, in->shown, 0, 0, 0, 0, 0}, 0, 0, ""};
  struct outcome res = {DONE, NULL, 0, 0};
  progress_begin(&r.p);
  VekUnzXOnWait(o->test ? NULL : before_wait, &r);
  if (VekUnzXOpenFd(src.fd, o->ziptype, o->force ? VEKUNZX_COPY : 0) != VEKUNZX_OK)
    res.status = failure(&r, &res.what);
  else
    res.status = decode_members(&r, &res.what);
  int64_t used = VekUnzXInfo(VEKUNZX_INFO_IN);
  VekUnzXClose();

  if (!r.out_err && !o->test && out_flush() != 0)
    r.out_err = errno;
  progress_clear(&r.p);
  if (r.out_err) {
    *stop = 1;
    res.status = DONE;
    if (r.out_err != EPIPE) {
      errno = r.out_err;
      report_errno(in, "cannot write to standard output");
      res.status = FAILED;
    }
  } else {
    res.size = src.seekable ? src.size : used > 0 ? (uint64_t)used : 0;
    res.done = r.done;
    res.status = conclude(in, o, &res);
  }
  /* Standard input is read once: whatever comes after this finds it at its end. */
  if (in->is_stdin && src.seekable)
    lseek(src.fd, 0, SEEK_END);
  else if (in->is_stdin && later_stdin && !*stop)
    drain_source(&src);
  close_source(&src);
  return res.status;
}
