// reference.h - what reading a file through the library must give, worked out apart from it: the container
// parsed by its documented layout, the DEFLATE data decoded by zlib, the close's verdict from the recorded values.
#ifndef VEKUNZ_REFERENCE_H
#define VEKUNZ_REFERENCE_H

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "testutil.h"
#include "vekunz.h"

enum class refdata {
  end,       // zlib decoded the whole DEFLATE stream
  truncated, // the file ended before the stream did
  rejected,  // zlib found the data invalid (the library may be more lenient)
  capped,    // the output went past the cap; only its start is known
};

struct reference {
  bool header_ok = false; // the header phase and the method check pass
  int container = 0;      // VEKUNZ_ZIP or VEKUNZ_GZIP, once the magic is recognised
  size_t data_start = 0;  // offset of the DEFLATE data
  refdata data = refdata::rejected;
  bytes out;                         // zlib's output, all of it up to an error or the cap
  size_t data_end = 0;               // with data end: offset of the byte after the stream's last bit
  int verdict = VEKUNZ_CLOSE_FAILED; // with data end: the close's result after a read to the end
  size_t reads_upto = 0;             // with data end: the end of everything the close reads
};

namespace refdetail {

// The file as the library's byte input sees it: past the end every byte reads as 0xFF.
struct cursor {
  const bytes &f;
  size_t p = 0;
  unsigned byte() { return p < f.size() ? f[p++] : (p++, 0xFFu); }
  unsigned sh() {
    unsigned lo = byte();
    return lo | byte() << 8;
  }
  uint32_t lg() {
    uint32_t lo = sh();
    return lo | static_cast<uint32_t>(sh()) << 16;
  }
  // Skipping fails when the input ends first.
  bool skip(size_t n) {
    if (n == 0)
      return true;
    if (p + n > f.size()) {
      p = f.size() + 1;
      return false;
    }
    p += n;
    return true;
  }
  bool skipstring() {
    while (p < f.size())
      if (f[p++] == 0)
        return true;
    return false;
  }
};

// Parses the header as the header phase does; false where it fails. Sets the
// container, the zip flags and recorded values, and the data's offset.
inline bool header(cursor &c, int selector, reference &r, unsigned &flags, unsigned &method, uint32_t &crc,
                   uint32_t &size) {
  signed char sel = static_cast<signed char>(selector & 0xFF);
  unsigned id = c.sh();
  if (sel == VEKUNZ_GZIP) {
    if (id != 0x8B1F)
      return false;
    r.container = VEKUNZ_GZIP;
  } else if (sel == VEKUNZ_ZIP) {
    if (id != 0x4B50 || c.sh() != 0x0403)
      return false;
    r.container = VEKUNZ_ZIP;
  } else if (id == 0x4B50 && c.sh() == 0x0403) {
    r.container = VEKUNZ_ZIP;
  } else if (id == 0x8B1F) {
    r.container = VEKUNZ_GZIP;
  } else {
    return false;
  }
  if (r.container == VEKUNZ_GZIP) {
    method = c.p < c.f.size() ? c.f[c.p] : 0xFFFF;
    c.p++;
    flags = c.p < c.f.size() ? c.f[c.p] : 0xFFFF;
    c.p++;
    if (flags & 0xE2)
      return false;
    if (!c.skip(6))
      return false;
    if ((flags & 0x04) && !c.skip(c.sh()))
      return false;
    if ((flags & 0x08) && !c.skipstring())
      return false;
    if ((flags & 0x10) && !c.skipstring())
      return false;
  } else {
    if (!c.skip(2))
      return false;
    flags = c.sh();
    if (flags & 0x1FF1)
      return false;
    method = c.sh();
    if (!c.skip(4))
      return false;
    crc = c.lg();
    c.lg();
    size = c.lg();
    unsigned n = c.sh();
    unsigned m = c.sh();
    if (n + m + 30 > 65535 || !c.skip(n + m))
      return false;
  }
  return method == 8;
}

} // namespace refdetail

// Works out the reference for file opened with the given container selector;
// zlib's output is followed up to cap bytes.
inline reference reference_of(const bytes &file, int selector, size_t cap = 64u << 20) {
  reference r;
  refdetail::cursor c{file};
  unsigned flags = 0, method = 0;
  uint32_t hcrc = 0, hsize = 0;
  if (!refdetail::header(c, selector, r, flags, method, hcrc, hsize))
    return r;
  r.header_ok = true;
  r.data_start = c.p;

  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK)
    std::abort();
  s.next_in = const_cast<unsigned char *>(file.data() + r.data_start);
  s.avail_in = static_cast<uInt>(file.size() - r.data_start);
  unsigned char chunk[16384];
  for (;;) {
    s.next_out = chunk;
    s.avail_out = sizeof chunk;
    int z = inflate(&s, Z_NO_FLUSH);
    r.out.insert(r.out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    if (z == Z_STREAM_END) {
      r.data = refdata::end;
      break;
    }
    if (z == Z_DATA_ERROR || z == Z_NEED_DICT) {
      r.data = refdata::rejected;
      break;
    }
    if (z == Z_MEM_ERROR || z == Z_STREAM_ERROR)
      std::abort();
    if (r.out.size() > cap) {
      r.data = refdata::capped;
      break;
    }
    if (s.avail_in == 0 && s.avail_out != 0) { // all input taken, nothing more comes out
      r.data = refdata::truncated;
      break;
    }
  }
  r.data_end = r.data_start + s.total_in;
  inflateEnd(&s);
  if (r.data != refdata::end)
    return r;

  uint32_t crc = crc_of(r.out);
  uint32_t len = static_cast<uint32_t>(r.out.size());
  refdetail::cursor t{file, r.data_end};
  bool crcknown = false;
  if (r.container == VEKUNZ_GZIP) {
    hcrc = t.lg();
    hsize = t.lg();
  } else if (flags & 0x0008) {
    uint32_t w = t.lg();
    if (w == 0x08074B50) {
      uint32_t v = t.lg();
      if (v == crc) { // a descriptor with its signature
        crcknown = true;
        hcrc = v;
        t.lg();
        hsize = t.lg();
      } else {
        hcrc = w;
        hsize = t.lg();
      }
    } else {
      t.lg();
      hcrc = w;
      hsize = t.lg();
    }
  }
  if (!crcknown && hcrc != crc)
    r.verdict = VEKUNZ_CLOSE_FAILED;
  else if (hsize != len)
    r.verdict = VEKUNZ_CLOSE_FAILED;
  else if (r.container == VEKUNZ_ZIP) {
    uint32_t next = t.lg();
    r.verdict = next == 0x02014B50   ? VEKUNZ_CLOSE_OK
                : next == 0x04034B50 ? VEKUNZ_CLOSE_MORE
                                     : VEKUNZ_CLOSE_UNKNOWN_NEXT;
  } else {
    r.verdict = VEKUNZ_CLOSE_OK;
  }
  r.reads_upto = t.p;
  return r;
}

#endif
