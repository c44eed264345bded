// vekunz_fuzz.cpp - fuzz target: after eight control bytes the input is a file that a host opens, reads in chunks
// of varied sizes and closes, with the window's allocation and release, reopening and the size query mixed in;
// then the same file through the extended interface, every member in turn, by path or through a read function.
// Every result is checked against the functions' contracts and against zlib's decoding of the same file.
#include "vekunz.h"
#include "vekunzx.h"

#include "fuzzhelpers.h"
#include "reference.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Read sizes a control byte picks from: the edges of 0 and 1, and sizes around the window and the buffers.
constexpr uint32_t readsizes[] = {0,    1,     2,     3,     4,     5,     7,     8,      15,     16,
                                  17,   31,    64,    100,   255,   256,   1000,  4095,   4096,   4097,
                                  8191, 16384, 32767, 32768, 32769, 65535, 65536, 100000, 262144, 1u << 20};
constexpr size_t nsizes = sizeof readsizes / sizeof readsizes[0];

constexpr size_t most_bytes = 4u << 20; // a stream is closed early once this much has been delivered
constexpr unsigned most_calls = 20000;  // or after this many reads
constexpr size_t guard = 16;            // bytes watched on each side of a read's buffer
constexpr unsigned char fill = 0xA5;

// Control byte 1: what the host does besides reading.
constexpr unsigned ALLOC_FIRST = 0x01; // VekUnzAlloc before the open
constexpr unsigned ORIGSIZE = 0x02;    // VekGetOrigSize before and while the stream is open
constexpr unsigned FREE_EARLY = 0x04;  // VekUnzFree right after the open, VekUnzAlloc after one read: the stream ends
constexpr unsigned STOP_EARLY = 0x08;  // close after k reads
constexpr unsigned FREE_MID = 0x10;    // VekUnzFree after k reads, VekUnzAlloc after one more: the stream ends
constexpr unsigned REOPEN = 0x20;      // open the file again after k reads
constexpr unsigned OVERSIZE = 0x40;    // a read of 2^31 bytes after k reads
constexpr unsigned SECOND = 0x80;      // after the close, a second stream of the same file

struct plan {
  int selector;
  unsigned events;
  unsigned k;
  uint32_t sizes[5];
};

uint32_t lastfour(const bytes &file) {
  size_t n = file.size();
  if (n < 4)
    return 0;
  return file[n - 4] | file[n - 3] << 8 | file[n - 2] << 16 | static_cast<uint32_t>(file[n - 1]) << 24;
}

// What the host has seen of the stream so far.
struct stream {
  const reference *ref = nullptr;
  bytes got;
  bool parsed = false; // a read has succeeded, so the header is parsed
  bool ended = false;  // a short read came
  bool failed = false; // a read returned -1 after the header was parsed
  bool freed = false;  // VekUnzFree while the stream was open: it has ended
  bool lost = false; // a header failed: the next read parses again from where it stopped, out of the reference's sight
  unsigned reads = 0;
};

stream fresh(const reference &ref) {
  stream s;
  s.ref = &ref;
  return s;
}

// One read of len bytes, checked; its result.
int readchecked(stream &s, uint32_t len) {
  // One buffer for all reads, so that big reads cost no fresh pages.
  static std::vector<unsigned char> buf;
  if (buf.size() < len + 2 * guard)
    buf.resize(len + 2 * guard);
  std::memset(buf.data(), fill, len + 2 * guard);
  unsigned char *p = buf.data() + guard;
  int n = VekUnzRead(p, len);
  s.reads++;
  check(n == -1 || (n >= 0 && static_cast<uint32_t>(n) <= len), "a read returns -1 or 0..len");
  for (size_t i = 0; i < guard; i++)
    check(buf[i] == fill && p[len + i] == fill, "a read writes nothing outside its buffer");
  // The read that meets the data's end may change the bytes between its count and len (a large read decodes
  // straight into the buffer); the reads after it leave the buffer alone.
  if (n >= 0 && s.ended)
    for (uint32_t i = static_cast<uint32_t>(n); i < len; i++)
      check(p[i] == fill, "a read after the data's end writes nothing");
  if (s.freed) {
    check(n == -1, "a read after the window's release fails");
    return n;
  }
  if (s.failed) {
    check(n == -1, "after a read failed in the data, every read fails");
    return n;
  }
  if (s.ended) {
    check(n == 0, "after a short read every read returns 0");
    return n;
  }
  if (s.lost) {
    if (n >= 0 && static_cast<uint32_t>(n) < len)
      s.ended = true;
    return n;
  }
  if (n < 0) {
    check(s.ref->data != refdata::end, "a read of a valid stream does not fail");
    if (s.parsed || s.ref->header_ok)
      s.failed = true;
    else
      s.lost = true;
    return n;
  }
  check(s.ref->header_ok, "a header the library should refuse is refused");
  s.parsed = true;
  for (int i = 0; i < n; i++) {
    size_t at = s.got.size() + static_cast<size_t>(i);
    if (at < s.ref->out.size())
      check(p[i] == s.ref->out[at], "delivered bytes are the stream's decoded bytes");
    else
      check(s.ref->data == refdata::rejected || s.ref->data == refdata::capped,
            "no byte is delivered beyond the stream's end");
  }
  s.got.insert(s.got.end(), p, p + n);
  if (static_cast<uint32_t>(n) < len) {
    s.ended = true;
    check(s.ref->data != refdata::truncated, "a truncated stream never ends as if whole");
    if (s.ref->data == refdata::end)
      check(s.got.size() == s.ref->out.size(), "a stream ends after all its bytes");
  }
  return n;
}

void checkclose(const stream &s, int r) {
  check(r == VEKUNZ_CLOSE_OK || r == VEKUNZ_CLOSE_FAILED || r == VEKUNZ_CLOSE_UNKNOWN_NEXT || r == VEKUNZ_CLOSE_MORE,
        "a close returns 0, -1, 5 or 6");
  if (s.freed) {
    check(r == VEKUNZ_CLOSE_FAILED, "a stream whose window was released closes with -1");
    return;
  }
  if (s.reads == 0) {
    check(r == VEKUNZ_CLOSE_FAILED, "a close without a read verifies nothing");
    return;
  }
  if (s.lost)
    return;
  if (!s.parsed || s.failed) {
    check(r == VEKUNZ_CLOSE_FAILED || r == VEKUNZ_CLOSE_MORE, "a stream that failed does not verify");
    return;
  }
  if (s.ref->data == refdata::truncated)
    check(r != VEKUNZ_CLOSE_OK, "a truncated stream does not verify");
  if (s.ref->data != refdata::end)
    return;
  if (s.ended)
    check(r == s.ref->verdict, "a stream read to its end closes with the recorded values' verdict");
  else if (s.ref->verdict != VEKUNZ_CLOSE_OK)
    check(r == VEKUNZ_CLOSE_MORE || r == s.ref->verdict, "a stream closed early gives 6 or its verdict");
  else if (s.got.size() < s.ref->out.size())
    check(r == VEKUNZ_CLOSE_MORE, "a valid stream closed before its end gives 6");
  else
    check(r == VEKUNZ_CLOSE_OK || r == VEKUNZ_CLOSE_MORE, "a valid stream closed after its last byte gives 0 or 6");
}

// Opens the file, reads it as the plan says, closes, and checks everything on the way.
void onestream(const plan &pl, const reference &ref, const bytes &file, bool first) {
  const char *path = scratch_path().c_str();
  unsigned ev = first ? pl.events : 0;
  if (ev & ALLOC_FIRST)
    check(VekUnzAlloc() == 0, "a window can be allocated");
  if (ev & ORIGSIZE)
    check(VekGetOrigSize(path) == lastfour(file), "the size query gives the last four bytes");
  check(VekUnzOpen(path, pl.selector) == VEKUNZ_OPEN_OK, "an existing file opens");
  stream s = fresh(ref);
  if (ev & FREE_EARLY) {
    VekUnzFree();
    s.freed = true;
    readchecked(s, pl.sizes[0]);
    check(VekUnzAlloc() == 0, "a window can be allocated");
  }
  for (unsigned i = 0;; i++) {
    if (i == pl.k) {
      if (ev & ORIGSIZE)
        check(VekGetOrigSize(path) == lastfour(file), "the size query leaves an open stream alone");
      if (ev & OVERSIZE) {
        unsigned char small[guard];
        std::memset(small, fill, sizeof small);
        check(VekUnzRead(small, 0x80000000u) == -1, "a read of more than 2^31 - 1 bytes fails");
        for (unsigned char c : small)
          check(c == fill, "a refused read writes nothing");
      }
      if (ev & REOPEN) {
        check(VekUnzOpen(path, pl.selector) == VEKUNZ_OPEN_OK, "an open while a stream is open succeeds");
        s = fresh(ref);
      }
      if (ev & FREE_MID) {
        VekUnzFree();
        s.freed = true;
        readchecked(s, pl.sizes[i % 5]);
        check(VekUnzAlloc() == 0, "a window can be allocated");
      }
      if (ev & STOP_EARLY)
        break;
    }
    int n = readchecked(s, first ? pl.sizes[i % 5] : 4096);
    if (n < 0 || s.ended) {
      readchecked(s, pl.sizes[(i + 1) % 5]);
      break;
    }
    if (s.got.size() >= most_bytes || s.reads >= most_calls)
      break;
  }
  checkclose(s, VekUnzClose());
  unsigned char b[4];
  check(VekUnzRead(b, sizeof b) == -1, "a read after the close fails");
  check(VekUnzClose() == VEKUNZ_CLOSE_OK, "a close with nothing open returns 0");
}

// The extended interface's input through a read function: the file in pieces of the sizes the plan cycles.
struct pieces {
  const bytes *file;
  size_t at;
  const uint32_t *sizes;
  unsigned turn;
};

int32_t piecesread(void *ctx, void *buf, uint32_t len) {
  auto *in = static_cast<pieces *>(ctx);
  uint32_t most = in->sizes[in->turn++ % 5];
  size_t n = std::min<size_t>({len, in->file->size() - in->at, most ? most : 1});
  if (n > 0)
    std::memcpy(buf, in->file->data() + in->at, n);
  in->at += n;
  return static_cast<int32_t>(n);
}

// Every fact and text the extended interface gives, asked for: each must be answered, whatever the stream.
void askeverything() {
  for (int item = 0; item <= VEKUNZX_INFO_NAME_LENGTH + 1; item++)
    VekUnzXInfo(item);
  check(std::strlen(VekUnzXMessage()) < 256, "a message is one short line");
  const char *name = VekUnzXName();
  const char *comment = VekUnzXComment();
  check(!name || std::strlen(name) < VEKUNZX_NAME_MAX, "a name is cut to its most");
  check(!comment || std::strlen(comment) < VEKUNZX_NAME_MAX, "a comment is cut to its most");
}

// The file through the extended interface: each member read in the plan's sizes, VekUnzXNext after each, the
// first member checked against zlib's decoding: every byte before a fault, and a verified end where the data and
// its recorded values are whole.
void extendedstream(const plan &pl, const reference &ref, const bytes &file) {
  int sel = pl.selector & 0xFF;
  int ztype = sel == VEKUNZX_ZIP || sel == VEKUNZX_GZIP ? sel : VEKUNZX_DETECT;
  int flags = pl.events & SECOND ? VEKUNZX_COPY : 0;
  pieces in{&file, 0, pl.sizes, 0};
  int opened =
      pl.k & 1 ? VekUnzXOpenRead(piecesread, &in, ztype, flags) : VekUnzXOpen(scratch_path().c_str(), ztype, flags);
  check(opened == VEKUNZX_OK, "the extended interface opens the file");
  static std::vector<unsigned char> buf;
  bytes first;
  int member = 0, last = 0, next = VEKUNZX_NEXT_MEMBER;
  bool concluded = false; // a read met the member's end or a failure
  bool ended = false;     // the member open last ended and verified
  size_t total = 0;
  for (unsigned i = 0; total < most_bytes && i < most_calls; i++) {
    if (i == pl.k && (pl.events & OVERSIZE)) {
      // A failure already met stays the stream's reason.
      int before = VekUnzXError();
      unsigned char small[guard];
      check(VekUnzXRead(small, 0x80000000u) == -1 &&
                VekUnzXError() == (before == VEKUNZX_OK ? VEKUNZX_E_ARGUMENT : before),
            "an extended read of more than 2^31 - 1 bytes fails, as an argument out of range");
    }
    // Reads of 0 bytes decode nothing: where the plan has only those, every fifth read takes a byte.
    uint32_t len = pl.sizes[i % 5] || i % 5 != 4 ? pl.sizes[i % 5] : 1;
    if (buf.size() < len + 2 * guard)
      buf.resize(len + 2 * guard);
    std::memset(buf.data(), fill, len + 2 * guard);
    unsigned char *p = buf.data() + guard;
    int n = VekUnzXRead(p, len);
    check(n >= -1 && n <= static_cast<int>(len), "an extended read returns -1 or 0..len");
    for (size_t j = 0; j < guard; j++)
      check(buf[j] == fill && p[len + j] == fill, "an extended read writes nothing outside its buffer");
    if (n > 0) {
      total += static_cast<size_t>(n);
      if (member == 0)
        first.insert(first.end(), p, p + n);
      continue;
    }
    if (n == 0 && len == 0) // decodes nothing
      continue;
    last = n;
    concluded = true;
    if (n < 0)
      break;
    ended = true;
    check(VekUnzXInfo(VEKUNZX_INFO_VERIFIED) == 1 || VekUnzXInfo(VEKUNZX_INFO_CONTAINER) == VEKUNZX_PLAIN,
          "a read returns 0 once the member verified");
    next = VekUnzXNext(nullptr);
    check(next >= VEKUNZX_NEXT_END && next <= VEKUNZX_NEXT_ZIP_MEMBER, "VekUnzXNext says what follows");
    if (next != VEKUNZX_NEXT_MEMBER && next != VEKUNZX_NEXT_PADDED)
      break;
    member++;
    ended = false;
  }
  askeverything();
  int error = VekUnzXError();
  bool plain = VekUnzXInfo(VEKUNZX_INFO_CONTAINER) == VEKUNZX_PLAIN;
  if (last < 0)
    check(error >= VEKUNZX_E_NOSTREAM && error <= VEKUNZX_E_ZIP64, "a failed extended read names its reason");
  if (plain) {
    check(first.size() <= file.size() && std::equal(first.begin(), first.end(), file.begin()),
          "data read as it is is the file's bytes");
  } else if (ref.header_ok && member == 0 && !(error >= VEKUNZX_E_EMPTY && error <= VEKUNZX_E_METHOD)) {
    // (The extended interface refuses what the six functions read as well: a zip archive whose first entry is a
    // directory.)
    // The first member's bytes are zlib's, up to the first of them that zlib found invalid.
    size_t common = std::min(first.size(), ref.out.size());
    check(std::equal(first.begin(), first.begin() + static_cast<long>(common), ref.out.begin()),
          "the extended reads give the member's decoded bytes");
    if (ref.data == refdata::truncated && concluded) {
      check(last < 0, "a truncated member fails");
      check(first.size() == ref.out.size(), "a truncated member gives every byte that zlib decodes before its end");
    }
    if (ref.data == refdata::end && ref.container == VEKUNZ_GZIP && ref.verdict == VEKUNZ_CLOSE_OK && concluded)
      check(last == 0 && first == ref.out, "a whole gzip member whose recorded values match verifies");
  }
  // The close: the failure, once there is one (a read that meets it may still hand over bytes); else whether the
  // last member opened ended and verified.
  bool failed = error != VEKUNZX_OK && error != VEKUNZX_E_ARGUMENT;
  check(VekUnzXClose() == (failed  ? error
                           : ended ? VEKUNZX_OK
                                   : VEKUNZX_E_UNFINISHED),
        "the extended close gives the stream's outcome");
  char b;
  check(VekUnzXRead(&b, 1) == -1 && VekUnzXError() == VEKUNZX_E_NOSTREAM, "an extended read after the close fails");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  bytereader ctl{data, data + size};
  plan pl;
  // The low bits pick the container; the high bit sets bits above the low eight, which do not count.
  unsigned sel = ctl.byte();
  pl.selector = (sel & 0x7F) | (sel & 0x80 ? 0x300 : 0);
  pl.events = ctl.byte();
  pl.k = ctl.byte() % 16;
  for (int i = 0; i < 5; i++)
    pl.sizes[i] = readsizes[ctl.byte() % nsizes];

  bytes file(ctl.p, ctl.end);
  write_scratch(file.data(), file.size());
  reference ref = reference_of(file, pl.selector, most_bytes);

  onestream(pl, ref, file, true);
  if (pl.events & SECOND)
    onestream(pl, ref, file, false);
  extendedstream(pl, ref, file);

  check(VekUnzOpen(nullptr, VEKUNZ_DETECT) == VEKUNZ_OPEN_FAILED, "an open without a path returns 10");
  check(VekUnzOpen((scratch_path() + ".none").c_str(), VEKUNZ_DETECT) == VEKUNZ_OPEN_FAILED,
        "an open of a missing file returns 10");
  check(VekUnzClose() == VEKUNZ_CLOSE_OK, "a close with nothing open returns 0");
  check(VekGetOrigSize(nullptr) == 0, "the size query without a path returns 0");
  VekUnzFree();
  return 0;
}
