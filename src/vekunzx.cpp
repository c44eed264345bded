// vekunzx.cpp - the extended interface: a stream on a path, a descriptor or a host's read function, every gzip
// member in turn, the bytes a failed read decoded, and the reason for each failure.
#include "vekunzx.h"

#include "containers.h"
#include "crc32.h"
#include "header.h"
#include "lzerror.h"
#include "reasons.h"
#include "stream.h"
#include "sysfile.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
// vekunz32x.def names the DLL's exports.
#define VEKUNZX_EXPORT
#else
#define VEKUNZX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Where the stream stands.
enum {
  XS_CLOSED, // no stream
  XS_HEADER, // opened, or on a new member: its header not yet read
  XS_DATA,   // in the member's data
  XS_VERIFY, // the data has ended; the trailer is still to be read and checked
  XS_ENDED,  // the member verified: VekUnzXNext may go on
  XS_PLAIN,  // data read as it is
  XS_DONE,   // no member open: the plain data ended, or nothing after the last member is read
  XS_FAILED, // a failure: every read returns -1
};

int xstate;
int xerror;          // VEKUNZX_E_*
int xerrno;          // with VEKUNZX_E_OPEN and VEKUNZX_E_READ
unsigned xvalue;     // a refusal's field: a method, flag bits
bool xopened;        // a stream has been opened: VekUnzXInfo answers
int xfd = -1;        // the descriptor read, or -1 for a host's reader
bool xownfd;         // opened by VekUnzXOpen, closed at the close
std::int64_t xbase;  // where the descriptor stood at the open, -1 where it cannot seek
std::int64_t xfsize; // a regular file's size, -1 for anything else
int xziptype;
int xflags;
int xcontainer; // VEKUNZX_GZIP, VEKUNZX_ZIP or VEKUNZX_PLAIN; -1 before the header
bool xhead;     // the member's header is read: its fields are known
bool xverified; // the member's data ended and verified
vekunzx_reader xreader;
void *xctx;
std::int64_t xmember;  // the member's number
std::int64_t xstart;   // its first byte's offset in the input
std::uint64_t xout;    // its bytes placed
std::uint32_t xgotcrc; // the CRC-32 of the data, when the verification failed
char xmessage[256];

long fdreader(void *, uch *buf, unsigned n) { return readfile(xfd, buf, n); }

bool fdready() { return fileready(xfd); }

vekunzx_waiter xwaiter;

// The host's waiter, in its calling convention.
void callwaiter(void *ctx) { xwaiter(ctx); }

long hostreader(void *ctx, uch *buf, unsigned n) {
  errno = 0;
  long r = xreader(ctx, buf, n);
  if (r < 0 && errno == 0)
    errno = EIO;
  return r > static_cast<long>(n) ? -1 : r;
}

int fail(int code) {
  xerror = code;
  xerrno = code == VEKUNZX_E_OPEN || code == VEKUNZX_E_READ ? errno : 0;
  if (xstate != XS_CLOSED)
    xstate = XS_FAILED;
  return -1;
}

// The failure the stream reader or the engine recorded (lzreason). The input's end that a failed read of it made
// is that read's failure.
int streamfail() {
  int code = lzreason;
  if (inerror && (code == VEKUNZX_E_TRUNCATED || code == VEKUNZX_E_HEADER_CUT || code == VEKUNZX_OK)) {
    errno = inerrno;
    code = VEKUNZX_E_READ;
  }
  assert(code != VEKUNZX_OK);
  return fail(code);
}

// Tells the container from the first bytes, which stay in the input buffer for the header's reader: 0 with
// xcontainer set, or -1 with the refusal.
int detect() {
  int c = detectcontainer(xziptype, xflags & VEKUNZX_COPY, xfd, xfsize);
  if (c > 0) {
    xcontainer = c;
    return 0;
  }
  errno = inerrno;
  return fail(-c);
}

// The header phase: the container told, its header read and checked. 0, or -1 with the failure.
int header() {
  if (xstate != XS_HEADER)
    return xstate == XS_FAILED ? -1 : 0;
  if (xcontainer < 0 && detect() < 0)
    return -1;
  if (xcontainer == VEKUNZX_PLAIN) {
    xstate = XS_PLAIN;
    return 0;
  }
  // The fixed part of the header, whole: a header cut short there is that, whatever its fields say.
  unsigned fixed = xcontainer == VEKUNZX_ZIP ? ZIP_LOCAL_SIZE : 4;
  if (ensureinput(fixed) < fixed) {
    lzreason = VEKUNZX_E_HEADER_CUT;
    return streamfail();
  }
  if (unzheader() < 0)
    return streamfail();
  xhead = true;
  if (xcontainer == VEKUNZX_ZIP && zipdirectory)
    return fail(VEKUNZX_E_DIRECTORY);
  if (zmethod != ZM_DEFLATE) {
    xvalue = zmethod;
    return fail(xcontainer == VEKUNZX_ZIP && zmethod == ZM_STORED ? VEKUNZX_E_STORED : VEKUNZX_E_METHOD);
  }
  xstate = XS_DATA;
  return 0;
}

// Data read as it is: what the input buffer holds, then what the input gives, without waiting once there is
// something to hand over.
int readplain(uch *buf, unsigned len) {
  unsigned n = 0;
  while (n < len) {
    if (inptr == inend) {
      if (n > 0 && !inputready())
        break;
      if (fillinbuf() < 0) {
        if (inerror) {
          errno = inerrno;
          fail(VEKUNZX_E_READ);
        } else if (n == 0) {
          xstate = XS_DONE;
        }
        break;
      }
      --inptr; // the refill's first byte is handed over with the rest
    }
    unsigned m = static_cast<unsigned>(inend - inptr);
    if (m > len - n)
      m = len - n;
    std::memcpy(buf + n, inptr, m);
    inptr += m;
    n += m;
  }
  xout += n;
  return n > 0 || xstate != XS_FAILED ? static_cast<int>(n) : -1;
}

// The bytes of the trailer (or data descriptor) not in the bit buffer yet are buffered, or their read would
// not wait.
bool trailerready() {
  unsigned need = xcontainer == VEKUNZX_GZIP ? GZ_TRAILER_SIZE : (zipflags & ZIP_FDESCRIPTOR) ? 16 : 0;
  unsigned held = bk / 8;
  return need <= held || static_cast<unsigned>(inend - inptr) >= need - held || inputready();
}

// The input's offset of the next byte the stream would use: what it took less the whole bytes in the bit buffer
// (those past the input's end, bover bits, none of the input's).
std::int64_t used() {
  return static_cast<std::int64_t>(inconsumed()) - (static_cast<int>(bk) - static_cast<int>(bover)) / 8;
}

// Opens a stream on the input attached by attach: the shared part of the three opens.
int openstream(int ztype, int flags) {
  xopened = true;
  xhead = false;
  xverified = false;
  xziptype = ztype;
  xflags = flags;
  xcontainer = -1;
  xmember = 0;
  xstart = 0;
  xout = 0;
  xerror = VEKUNZX_OK;
  xerrno = 0;
  xstate = XS_HEADER;
  int opened =
      xfd >= 0 ? unzopenreader(fdreader, fdready, nullptr, ztype) : unzopenreader(hostreader, nullptr, xctx, ztype);
  if (opened != VEKUNZ_OPEN_OK) {
    if (xownfd)
      closefile(xfd);
    xfd = -1;
    xstate = XS_CLOSED;
    fail(VEKUNZX_E_NOMEM);
    return VEKUNZX_E_NOMEM;
  }
  return VEKUNZX_OK;
}

// Ends a stream that is still open, without anything more read.
void endopen() {
  if (xstate == XS_CLOSED)
    return;
  if (xfd >= 0 && !xownfd && xbase >= 0)
    seekfile(xfd, xbase + used());
  unzdetach();
  if (xownfd)
    closefile(xfd);
  xfd = -1;
  xownfd = false;
  xstate = XS_CLOSED;
}

bool badselector(int ztype, int flags) {
  return (ztype != VEKUNZX_DETECT && ztype != VEKUNZX_ZIP && ztype != VEKUNZX_GZIP) || (flags & ~VEKUNZX_COPY);
}

int argumentfail() {
  xerror = VEKUNZX_E_ARGUMENT;
  xerrno = 0;
  return VEKUNZX_E_ARGUMENT;
}

} // namespace

extern "C" {

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXOpen(const char *path, int ztype, int flags) {
  endopen();
  if (!path || badselector(ztype, flags))
    return argumentfail();
  int fd = openfile(path);
  if (fd < 0) {
    xopened = true;
    xhead = false;
    xverified = false;
    xcontainer = -1;
    fail(VEKUNZX_E_OPEN);
    return VEKUNZX_E_OPEN;
  }
  xfd = fd;
  xownfd = true;
  xbase = -1;
  xfsize = regularsize(fd);
  return openstream(ztype, flags);
}

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXOpenFd(int fd, int ztype, int flags) {
  endopen();
  if (fd < 0 || badselector(ztype, flags))
    return argumentfail();
  xfd = fd;
  xownfd = false;
  xbase = fileoffset(fd);
  xfsize = regularsize(fd);
  return openstream(ztype, flags);
}

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXOpenRead(vekunzx_reader reader, void *ctx, int ztype, int flags) {
  endopen();
  if (!reader || badselector(ztype, flags))
    return argumentfail();
  xfd = -1;
  xownfd = false;
  xbase = -1;
  xfsize = -1;
  xreader = reader;
  xctx = ctx;
  return openstream(ztype, flags);
}

VEKUNZX_EXPORT void VEKUNZX_CALL VekUnzXOnWait(vekunzx_waiter waiter, void *ctx) {
  xwaiter = waiter;
  waitctx = ctx;
  waithook = waiter ? callwaiter : nullptr;
}

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXHeader(void) {
  if (xstate == XS_CLOSED) {
    xerror = VEKUNZX_E_NOSTREAM;
    return -1;
  }
  return header();
}

namespace {

// What a read of the data gives where it met no full request: the bytes before a fault, a stop for input, or the
// data's end, whose trailer it checks.
int readresult(int n) {
  if (n < 0) {
    n = unzfailcount();
    xout += static_cast<unsigned>(n);
    streamfail();
    return n > 0 ? n : -1;
  }
  xout += static_cast<unsigned>(n);
  if (!unzdataended())
    return n;
  xstate = XS_VERIFY;
  return n;
}

// The trailer follows the data's last bytes; a read that has some hands them over rather than wait for it.
int verifyend(int n) {
  if (n > 0 && !trailerready())
    return n;
  xgotcrc = getcrc();
  if (unzverify() < 0) {
    streamfail();
    return n > 0 ? n : -1;
  }
  xstate = XS_ENDED;
  xverified = true;
  return n;
}

} // namespace

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXRead(void *buf, uint32_t len) {
  // Most reads are in the data and met in full: no end to look for, as only a read that wants more meets it.
  if (xstate == XS_DATA && len - 1 < static_cast<unsigned>(INT_MAX) && xerror == VEKUNZX_OK) {
    int n = unzread(static_cast<char *>(buf), len);
    if (n == static_cast<int>(len)) {
      xout += len;
      return n;
    }
    n = readresult(n);
    return xstate == XS_VERIFY ? verifyend(n) : n;
  }
  if (xstate == XS_CLOSED) {
    xerror = VEKUNZX_E_NOSTREAM;
    return -1;
  }
  if (xstate == XS_FAILED)
    return -1;
  if (len > static_cast<unsigned>(INT_MAX)) {
    argumentfail();
    return -1;
  }
  if (xerror == VEKUNZX_E_ARGUMENT) // the stream went on as it was
    xerror = VEKUNZX_OK;
  if (header() < 0)
    return -1;
  if (len == 0 || xstate == XS_ENDED || xstate == XS_DONE)
    return 0;
  if (xstate == XS_PLAIN)
    return readplain(static_cast<uch *>(buf), len);
  int n = xstate == XS_DATA ? readresult(unzread(static_cast<char *>(buf), len)) : 0;
  return xstate == XS_VERIFY ? verifyend(n) : n;
}

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXNext(int64_t *offset) {
  if (xstate != XS_ENDED && !(xstate == XS_DONE && xcontainer == VEKUNZX_PLAIN)) {
    if (xstate == XS_CLOSED)
      xerror = VEKUNZX_E_NOSTREAM;
    return -1;
  }
  std::int64_t at = used();
  int next = VEKUNZX_NEXT_END;
  if (xcontainer == VEKUNZX_PLAIN) {
    next = VEKUNZX_NEXT_END;
  } else if (xcontainer == VEKUNZX_ZIP) {
    // The record after the member starts at the next whole byte, which the bit buffer may hold.
    ulg sig = getlg();
    if (sig != ZIP_CENTRAL_SIG && sig != ZIP_LOCAL_SIG && inerror) {
      errno = inerrno;
      return fail(VEKUNZX_E_READ);
    }
    next = sig == ZIP_CENTRAL_SIG ? VEKUNZX_NEXT_END
           : sig == ZIP_LOCAL_SIG ? VEKUNZX_NEXT_ZIP_MEMBER
                                  : VEKUNZX_NEXT_OTHER;
  } else {
    // Zeros are padding, as a tape archive's: skipped up to the input's end or to what follows them.
    bool zeros = false;
    int c;
    while ((c = fetchbyte()) == 0)
      zeros = true;
    if (c < 0 && inerror) {
      errno = inerrno;
      return fail(VEKUNZX_E_READ);
    }
    if (c >= 0) {
      unfetchbyte();
      at = used();
      unsigned have = ensureinput(2);
      if (have >= 2 && (inptr[0] | inptr[1] << 8) == GZ_MAGIC) {
        unzrestart();
        xhead = false;
        xverified = false;
        xmember++;
        xstart = at;
        xout = 0;
        xstate = XS_HEADER;
        if (offset)
          *offset = at;
        return zeros ? VEKUNZX_NEXT_PADDED : VEKUNZX_NEXT_MEMBER;
      }
      if (have < 2 && inerror) {
        errno = inerrno;
        return fail(VEKUNZX_E_READ);
      }
      next = VEKUNZX_NEXT_OTHER;
    } else {
      at = used();
    }
  }
  if (offset)
    *offset = at;
  xstate = XS_DONE;
  return next;
}

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXClose(void) {
  if (xstate == XS_CLOSED)
    return VEKUNZX_OK;
  int r = xstate == XS_ENDED || xstate == XS_DONE ? VEKUNZX_OK : xstate == XS_FAILED ? xerror : VEKUNZX_E_UNFINISHED;
  endopen();
  return r;
}

VEKUNZX_EXPORT int VEKUNZX_CALL VekUnzXError(void) { return xerror; }

VEKUNZX_EXPORT const char *VEKUNZX_CALL VekUnzXMessage(void) {
  failurefacts f = {xcontainer, xziptype, xvalue, zipflags, xerrno, static_cast<std::uint32_t>(xgotcrc),
                    crc32val,   xout,     srcsize};
  return failuretext(xerror, f, xmessage, sizeof xmessage);
}

VEKUNZX_EXPORT int64_t VEKUNZX_CALL VekUnzXInfo(int item) {
  if (!xopened)
    return -1;
  bool head = xhead;
  bool ended = xverified;
  bool gzip = xcontainer == VEKUNZX_GZIP;
  switch (item) {
  case VEKUNZX_INFO_CONTAINER:
    return xcontainer == VEKUNZX_PLAIN || head ? xcontainer : -1;
  case VEKUNZX_INFO_VERIFIED:
    return ended ? 1 : 0;
  case VEKUNZX_INFO_MEMBER:
    return xmember;
  case VEKUNZX_INFO_START:
    return xstart;
  case VEKUNZX_INFO_IN:
    return xstate == XS_CLOSED ? -1 : used();
  case VEKUNZX_INFO_OUT:
    return static_cast<std::int64_t>(xout);
  case VEKUNZX_INFO_ERRNO:
    return xerrno;
  }
  if (!head)
    return -1;
  switch (item) {
  case VEKUNZX_INFO_TIME:
    return zmtime;
  case VEKUNZX_INFO_OS:
    return gzip ? zos : -1;
  case VEKUNZX_INFO_FLAGS:
    return zipflags;
  case VEKUNZX_INFO_USIZE:
    if ((gzip || (zipflags & ZIP_FDESCRIPTOR)) && !ended)
      return -1;
    return !gzip && srcsize == 0xFFFFFFFF ? zusize64 : static_cast<std::int64_t>(srcsize);
  case VEKUNZX_INFO_CSIZE:
    return gzip ? -1 : static_cast<std::int64_t>(zcsize);
  case VEKUNZX_INFO_CRC:
    return (gzip || (zipflags & ZIP_FDESCRIPTOR)) && !ended ? -1 : static_cast<std::int64_t>(crc32val);
  case VEKUNZX_INFO_NAME_LENGTH:
    return znamelen;
  }
  return -1;
}

VEKUNZX_EXPORT const char *VEKUNZX_CALL VekUnzXName(void) { return xhead ? zipname : nullptr; }

VEKUNZX_EXPORT const char *VEKUNZX_CALL VekUnzXComment(void) { return xhead ? zipcomment : nullptr; }
}
