/* decode.c - vekunzcat's decoding of one file: the member loop, each member's stream through the library, and the
   decoding again that writes every byte before a fault. */
#define _GNU_SOURCE
#include <errno.h>
#include <inttypes.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vekunz.h>

#include "../../src/private.h"
#include "vekunzcat.h"

/* Decoding that has caught up with the input counts it again only after this many reads, or when more comes. */
#define QUIET_READS 4096u

/* One file's result as the run reports it. */
struct outcome {
  int status;
  const char *what; /* the message, null when there is nothing to say */
  uint64_t size;    /* the input's size: a regular file's, or what was read */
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

/* A member's stream read to its end, read until it failed, or stopped by the output. */
enum { STREAM_ENDED, STREAM_FAILED, STREAM_STOPPED };

int deliver(struct run *r, const unsigned char *p, size_t n) {
  if (!r->o->test && out_put(p, n) != 0) {
    r->out_err = errno;
    return -1;
  }
  r->member += n;
  r->done += n;
  progress_update(&r->p, r->done);
  return 0;
}

/* What input a read from a pipe may take. A read that reaches the end of a truncated input fails and delivers
   nothing, so a read is only as large as the input known to follow what the library has read allows: then only a
   read of 1 byte can meet the end, and every byte that decodes is written, also of a member too large to be kept
   for decoding again. */
struct budget {
  uint64_t left;  /* input bytes that the reads may still take, SPEND per byte */
  uint64_t seen;  /* the input read when it was last counted */
  unsigned quiet; /* reads of 1 byte to make before counting again, unless more input comes */
  int final;      /* the input has ended and the library has read all of it: the reads are of 1 byte from now on */
  int flush;      /* the decoding has caught up with an input that has stalled: what is decoded is written out */
};

static uint32_t pipe_read_size(struct feed *f, uint32_t readsize, struct budget *b) {
  uint64_t want = (uint64_t)SPEND * readsize;
  b->flush = 0;
  if (b->left < want && !b->final) {
    uint64_t got = atomic_load(&f->got);
    if (b->quiet > 0 && got == b->seen)
      b->quiet--;
    else {
      uint64_t libread;
      int ended;
      stream_count(f, &libread, &got, &ended);
      uint64_t margin = got > libread ? got - libread : 0;
      b->left = margin > SPEND_SLACK ? margin - SPEND_SLACK : 0;
      b->seen = got;
      b->final = ended && b->left == 0;
      int caught_up = b->left < want && !ended;
      /* The input has stalled, and not merely the thread that reads it, when nothing is ready to be read. */
      int ready = 0;
      b->flush = caught_up && (ioctl(f->src->fd, FIONREAD, &ready) != 0 || ready <= 0);
      b->quiet = caught_up ? QUIET_READS : 0;
    }
  }
  uint64_t len = b->left / SPEND;
  len = len > readsize ? readsize : len == 0 ? 1 : len;
  b->left = b->left > SPEND * len ? b->left - SPEND * len : 0;
  return (uint32_t)len;
}

/* The file being decoded, for the calls from the library and from the input. */
static struct run *current;

/* Called by the library before each read of its pipe. A read of 1 byte can still wait for a stalled writer between
   two counts of the input: when the pipe is empty, the thread has nothing to put into it and nothing is ready to be
   read, the library's read will wait for the writer, so what is decoded is written out first. */
static void before_fill(void) {
  struct run *r = current;
  if (!r || r->o->test || r->out_err || r->f->src->seekable)
    return;
  struct feed *f = r->f;
  int queued = 0, ready = 0;
  if (atomic_load(&f->ended) || atomic_load(&f->got) != atomic_load(&f->sent) ||
      (ioctl(f->r, FIONREAD, &queued) == 0 && queued > 0) || (ioctl(f->src->fd, FIONREAD, &ready) == 0 && ready > 0))
    return;
  if (out_flush() != 0)
    r->out_err = errno;
}

void input_wait(void) {
  struct run *r = current;
  if (r && !r->o->test && !r->out_err && out_flush() != 0)
    r->out_err = errno;
}

/* The message of a read that failed with errno e. */
static void read_failure(struct run *r, int e) {
  if (e == ENOMEM)
    snprintf(r->msg, sizeof r->msg, "out of memory after %" PRIu64 " bytes", r->done);
  else if (r->read_err)
    snprintf(r->msg, sizeof r->msg, "cannot read: %s", strerror(r->read_err));
  else
    snprintf(r->msg, sizeof r->msg, "corrupt or truncated data after %" PRIu64 " bytes", r->done);
}

/* After a failed read: the member decoded again from its start, what was written skipped and the rest read a byte at
   a time up to the fault, so that every byte that decodes is written. A regular file is read again; other input
   only while the buffer still holds the member's start. */
static void redecode(struct run *r, uint64_t at, int ziptype) {
  uint64_t skip = r->member, redone = 0;
  if ((!r->f->src->seekable && at < r->f->start) || stream_start(r->f, at) != 0)
    return;
  if (VekUnzOpen(r->f->path, ziptype) == VEKUNZ_OPEN_OK) {
    while (redone < skip) {
      uint32_t len = skip - redone < r->o->readsize ? (uint32_t)(skip - redone) : r->o->readsize;
      if (VekUnzRead(r->buf, len) != (int)len)
        break;
      redone += len;
    }
    while (redone == skip && VekUnzRead(r->buf, 1) == 1 && deliver(r, r->buf, 1) == 0) {
    }
  }
  VekUnzClose();
  stream_stop(r->f);
}

/* Decodes the member at 'at': the close's result in *closed and, after a gzip member that verified, where it ended
   in *end (-1 for none), when the stream ended; the message in r->msg when it failed. */
static int decode_member(struct run *r, uint64_t at, int ziptype, int *closed, int64_t *end) {
  struct feed *f = r->f;
  r->member = 0;
  if (stream_start(f, at) != 0) {
    if (errno == ENOMEM || errno == EAGAIN)
      snprintf(r->msg, sizeof r->msg, "out of memory");
    else
      snprintf(r->msg, sizeof r->msg, "cannot feed the library: %s", strerror(errno));
    return STREAM_FAILED;
  }
  errno = 0;
  int opened = VekUnzOpen(f->path, ziptype);
  if (opened != VEKUNZ_OPEN_OK) {
    int e = errno;
    if (opened == VEKUNZ_OPEN_NOMEM)
      VekUnzClose();
    stream_stop(f);
    if (opened == VEKUNZ_OPEN_NOMEM)
      snprintf(r->msg, sizeof r->msg, "out of memory");
    else
      snprintf(r->msg, sizeof r->msg, "cannot open %s: %s", f->path, strerror(e));
    return STREAM_FAILED;
  }
  struct budget b = {0, 0, 0, 0, 0};
  for (;;) {
    uint32_t len = f->src->seekable ? r->o->readsize : pipe_read_size(f, r->o->readsize, &b);
    if (b.flush && !r->o->test && out_flush() != 0) {
      r->out_err = errno;
      VekUnzClose();
      stream_stop(f);
      return STREAM_STOPPED;
    }
    errno = 0;
    int n = VekUnzRead(r->buf, len);
    if (n < 0) {
      int e = errno;
      VekUnzClose();
      r->read_err = stream_stop(f) ? f->err : 0;
      if (len > 1 && e != ENOMEM)
        redecode(r, at, ziptype);
      if (r->out_err)
        return STREAM_STOPPED;
      read_failure(r, e);
      return STREAM_FAILED;
    }
    if (r->out_err || deliver(r, r->buf, (size_t)n) != 0) {
      VekUnzClose();
      stream_stop(f);
      return STREAM_STOPPED;
    }
    if ((uint32_t)n < len)
      break;
  }
  *closed = VekUnzClose();
  *end = vekunz_memberend();
  r->read_err = stream_stop(f) ? f->err : 0;
  return r->out_err ? STREAM_STOPPED : STREAM_ENDED;
}

/* What the close says of a member read to its end: the outcome, with its message in *what. */
static int close_outcome(int closed, struct run *r, const struct peek *pk, const char **what) {
  *what = NULL;
  switch (closed) {
  case VEKUNZ_CLOSE_OK:
    return DONE;
  case VEKUNZ_CLOSE_UNKNOWN_NEXT:
    *what = "warning: the member is not followed by a zip central directory (damaged or unusual archive)";
    return WARNING;
  case VEKUNZ_CLOSE_MORE:
    *what = "warning: the archive holds further members; only the first was decompressed";
    return WARNING;
  case VEKUNZ_CLOSE_FAILED:
    if (r->read_err) {
      snprintf(r->msg, sizeof r->msg, "cannot read: %s", strerror(r->read_err));
      *what = r->msg;
    } else if (pk->zip64)
      *what = r->o->test ? "zip64 member: the data was decoded but its length cannot be verified"
                         : "zip64 member: the data was written but its length cannot be verified";
    else
      *what = "CRC-32 or length does not match: the data is damaged or the file truncated";
    return FAILED;
  default:
    snprintf(r->msg, sizeof r->msg, "unexpected result %d when closing", closed);
    *what = r->msg;
    return FAILED;
  }
}

static int fail(struct run *r, const char **what, int status) {
  *what = r->msg;
  return status;
}

/* The member loop: each member decoded where the one before ended, from the first, which pk describes, until one
   fails or nothing follows the last; the outcome, with its message in *what. */
static int decode_members(struct run *r, struct peek *pk, const char **what) {
  int ziptype = pk->container == CT_ZIP ? VEKUNZ_ZIP : VEKUNZ_GZIP;
  uint64_t at = 0;
  for (;;) {
    int closed = VEKUNZ_CLOSE_FAILED;
    int64_t end = -1;
    int ended = decode_member(r, at, ziptype, &closed, &end);
    if (ended != STREAM_ENDED)
      return ended == STREAM_FAILED ? fail(r, what, FAILED) : DONE;
    int status = close_outcome(closed, r, pk, what);
    if (status != DONE || ziptype == VEKUNZ_ZIP)
      return status;
    if (end < 0) { /* the trailer's last bytes are missing, though what there is verified */
      read_failure(r, 0);
      return fail(r, what, FAILED);
    }
    switch (next_member(r, at + (uint64_t)end, &at)) {
    case NEXT_END:
      return DONE;
    case NEXT_TRAILING:
      *what = "warning: trailing data after the last member, ignored";
      return WARNING;
    case NEXT_READ_ERROR:
      snprintf(r->msg, sizeof r->msg, "cannot read: %s", strerror(r->f->err));
      return fail(r, what, FAILED);
    }
    r->p.total = 0;
    peek_member(r->f, at, VEKUNZ_GZIP, pk);
    if (pk->refusal != RF_NONE) {
      refusal_message(pk, r->f, r->msg, sizeof r->msg);
      return fail(r, what, FAILED);
    }
  }
}

/* Data that is neither container, which -f writes as it is. */
static int not_compressed(const struct peek *pk) {
  return pk->refusal == RF_EMPTY || pk->refusal == RF_NOT_GZIP_OR_ZIP || pk->refusal == RF_NOT_GZIP ||
         pk->refusal == RF_NOT_ZIP;
}

int cat_file(struct input *in, const struct options *o, struct feed *f, unsigned char *buf, int later_stdin,
             int *stop) {
  struct source src;
  if (open_source(in, &src, 0) != 0)
    return FAILED;
  f->src = &src;
  f->ahead = src.seekable ? FILE_AHEAD : f->pipe_ahead;
  feed_take(f);
  feed_reset(f);
  struct run r = {o, f, buf, {o->progress, in->shown, 0, 0, 0, 0, 0}, 0, 0, 0, 0, ""};
  current = &r;
  vekunz_beforefill(before_fill);
  struct outcome res = {DONE, NULL, 0, 0};
  struct peek pk;
  peek_member(f, 0, o->ziptype, &pk);
  if (r.p.on) {
    /* The gzip trailer's size is a total only for a gzip file of one member, which a second member shows it was
       not. Nor can deflate data grow by more than MAX_RATIO to 1, so a larger recorded size is none (a truncated
       file ends in arbitrary bytes). */
    if (src.seekable && pk.container == CT_GZIP) {
      r.p.total = recorded_size(&src);
      if (r.p.total > src.size * MAX_RATIO)
        r.p.total = 0;
    }
    progress_begin(&r.p);
  }
  if (o->force && not_compressed(&pk)) {
    res.status = copy_input(&r, 0);
    res.what = res.status == DONE ? NULL : r.msg;
  } else if (pk.refusal != RF_NONE) {
    refusal_message(&pk, f, r.msg, sizeof r.msg);
    res.status = FAILED;
    res.what = r.msg;
  } else
    res.status = decode_members(&r, &pk, &res.what);
  current = NULL;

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
    res.size = src.seekable ? src.size : feed_end(f);
    res.done = r.done;
    res.status = conclude(in, o, &res);
  }
  /* Standard input is read once: whatever comes after this finds it at its end. */
  if (in->is_stdin && src.seekable)
    lseek(src.fd, 0, SEEK_END);
  else if (in->is_stdin && later_stdin && !*stop)
    drain_input(f);
  feed_finish(f);
  close_source(&src);
  return res.status;
}
