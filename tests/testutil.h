// testutil.h - test helpers: a DEFLATE bit writer, zlib-made streams, the gzip and zip files of the common cases (on
// the writer of containerwriter.h), and temporary files.
#ifndef VEKUNZ_TESTUTIL_H
#define VEKUNZ_TESTUTIL_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <zlib.h>

#include "containerwriter.h"

// Writes DEFLATE fields LSB first; Huffman codes go in MSB first (put_code).
class bitwriter {
public:
  void put(uint32_t value, unsigned nbits) {
    for (unsigned i = 0; i < nbits; i++)
      putbit((value >> i) & 1);
  }
  // A Huffman code of len bits, most significant bit first.
  void put_code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;)
      putbit((code >> i) & 1);
  }
  void align() {
    while (nbits_ != 0)
      putbit(0);
  }
  void byte(unsigned char b) {
    align();
    out_.push_back(b);
  }
  bytes finish() {
    align();
    return out_;
  }

private:
  void putbit(unsigned b) {
    if (nbits_ == 0)
      out_.push_back(0);
    out_.back() |= static_cast<unsigned char>(b << nbits_);
    nbits_ = (nbits_ + 1) & 7;
  }
  bytes out_;
  unsigned nbits_ = 0;
};

inline uint32_t crc_of(const bytes &d) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), d.data(), static_cast<uInt>(d.size())));
}

// Raw DEFLATE data of d made by zlib's compressor.
inline bytes deflate_raw(const bytes &d, int level = 6, int strategy = Z_DEFAULT_STRATEGY, int wbits = 15,
                         int memlevel = 8) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, -wbits, memlevel, strategy) != Z_OK)
    std::abort();
  bytes out(deflateBound(&s, d.size()) + 64);
  s.next_in = const_cast<unsigned char *>(d.data());
  s.avail_in = static_cast<uInt>(d.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END)
    std::abort();
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// What zlib's raw inflate gives of DEFLATE data, up to its end, its first error or the end of the bytes: every
// symbol whose bits are all there.
inline bytes zlib_decodes(const bytes &raw) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK)
    std::abort();
  bytes out, buf(1 << 16);
  s.next_in = const_cast<unsigned char *>(raw.data());
  s.avail_in = static_cast<uInt>(raw.size());
  int r;
  do {
    s.next_out = buf.data();
    s.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(buf.size() - s.avail_out));
  } while (r == Z_OK && (s.avail_out == 0 || s.avail_in > 0));
  inflateEnd(&s);
  return out;
}

// A gzip member around raw DEFLATE data, with the given FLG and its fields filled in.
inline bytes gzip_wrap(const bytes &raw, uint32_t crc, uint32_t isize, unsigned char flg = 0) {
  gzip_fields h;
  h.flg = flg;
  h.extra = {'a', 'b', 'c'};
  h.name = "name";
  h.comment = "com";
  return gzip_file(h, raw, crc, isize);
}

inline bytes gzip_of(const bytes &d, int level = 6) {
  return gzip_wrap(deflate_raw(d, level), crc_of(d), static_cast<uint32_t>(d.size()));
}

// DEFLATE data of d in pieces of 'piece' bytes (the last one what is left), each followed by a sync flush: not final,
// and ending on a whole byte.
inline bytes deflate_sync_flushed(const bytes &d, size_t piece) {
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  // Room for a stored block's header and a flush's empty block for each piece, beyond the bound.
  bytes out(deflateBound(&s, d.size()) + 16 * (d.size() / piece + 1));
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < d.size(); at += piece) {
    s.next_in = const_cast<unsigned char *>(d.data() + at);
    s.avail_in = static_cast<uInt>(std::min(piece, d.size() - at));
    if (deflate(&s, Z_SYNC_FLUSH) != Z_OK || s.avail_out == 0)
      std::abort();
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// n empty stored blocks after data that ends on a whole byte, then a final empty one: what zlib never writes (it
// writes no empty flush after another). Each is its header's bits padded to a byte, LEN and NLEN: 5 bytes.
inline bytes with_empty_stored_blocks(bytes raw, size_t n) {
  for (size_t i = 0; i < n; i++)
    raw.insert(raw.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
  raw.insert(raw.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
  return raw;
}

// A gzip file of d in two parts as a writer sends them: the header and the first `first` bytes of d
// compressed and sync-flushed, so that they decode from the first part alone; then the rest and the trailer.
struct gzip_parts {
  bytes head, rest;
};

inline gzip_parts gzip_flushed(const bytes &d, size_t first) {
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  bytes out(deflateBound(&s, d.size()) + 64);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  s.next_in = const_cast<unsigned char *>(d.data());
  s.avail_in = static_cast<uInt>(first);
  if (deflate(&s, Z_SYNC_FLUSH) != Z_OK)
    std::abort();
  size_t cut = s.total_out;
  s.avail_in = static_cast<uInt>(d.size() - first);
  if (deflate(&s, Z_FINISH) != Z_STREAM_END)
    std::abort();
  out.resize(s.total_out);
  deflateEnd(&s);
  bytes whole = gzip_wrap(out, crc_of(d), static_cast<uint32_t>(d.size()));
  const size_t headsize = whole.size() - out.size() - 8 + cut;
  return {bytes(whole.begin(), whole.begin() + static_cast<long>(headsize)),
          bytes(whole.begin() + static_cast<long>(headsize), whole.end())};
}

// A zip archive whose first record is a deflated member holding raw, followed
// by a central directory header's signature (all the library reads of it).
inline bytes zip_wrap(const bytes &raw, uint32_t crc, uint32_t size, descriptor desc = descriptor::none,
                      uint16_t method = 8, uint16_t extraflags = 0) {
  zip_fields z;
  z.flags = extraflags;
  z.method = method;
  z.desc = desc;
  z.tail = zip_tail::central_stub;
  return zip_file(z, raw, crc, size);
}

inline bytes zip_of(const bytes &d, int level = 6, descriptor desc = descriptor::none) {
  return zip_wrap(deflate_raw(d, level), crc_of(d), static_cast<uint32_t>(d.size()), desc);
}

// The zip archive z describes of d: deflated by zlib when z's method is 8, else d as it is.
inline bytes zip_of(const bytes &d, const zip_fields &z) {
  return zip_file(z, z.method == 8 ? deflate_raw(d) : d, crc_of(d), static_cast<uint32_t>(d.size()));
}

// Writes all of b to the descriptor fd; false when a write fails (a closed pipe, say).
inline bool write_all(int fd, const bytes &b) {
  for (size_t at = 0; at < b.size();) {
    ssize_t n = write(fd, b.data() + at, b.size() - at);
    if (n <= 0)
      return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A file in the temporary folder holding the given bytes, removed when it goes.
class tempfile {
public:
  explicit tempfile(const bytes &content) {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/vekunz-test-XXXXXX";
    int fd = mkstemp(&path_[0]);
    if (fd < 0 || !write_all(fd, content))
      std::abort();
    close(fd);
  }
  ~tempfile() { unlink(path_.c_str()); }
  tempfile(const tempfile &) = delete;
  tempfile &operator=(const tempfile &) = delete;
  const char *path() const { return path_.c_str(); }

private:
  std::string path_;
};

// A name in f's folder made of part, f's own unique name and suffix, so that no other test or run can hold it.
inline std::string beside(const tempfile &f, const std::string &part, const std::string &suffix) {
  std::string p = f.path();
  size_t slash = p.rfind('/') + 1;
  return p.substr(0, slash) + part + "-" + p.substr(slash) + suffix;
}

// A second name for a file, removed when it goes, on every way out of a test.
class templink {
public:
  templink(const tempfile &f, std::string name) : path_(std::move(name)) { made_ = link(f.path(), path_.c_str()) == 0; }
  ~templink() {
    if (made_)
      unlink(path_.c_str());
  }
  templink(const templink &) = delete;
  templink &operator=(const templink &) = delete;
  bool made() const { return made_; }

private:
  std::string path_;
  bool made_;
};

// Deterministic test data of several kinds.
inline bytes text_data(size_t n) {
  static const char *words[] = {"the ", "window ", "stream ",  "of ",    "bytes ",  "deflate ",
                                "and ", "block ",  "huffman ", "code\n", "length ", "distance "};
  bytes d;
  uint32_t x = 12345;
  while (d.size() < n) {
    x = x * 1103515245u + 12345u;
    const char *w = words[(x >> 16) % 12];
    while (*w && d.size() < n)
      d.push_back(static_cast<unsigned char>(*w++));
  }
  return d;
}

// Records of a sensor log, each the one before but for a counter and a reading of two digits: long matches at a
// record's distance, and literals of a few short codes, which the fast decoder's builds for long matches and for
// literal pairs take.
inline bytes record_data(size_t n) {
  bytes d;
  uint32_t x = 12345;
  unsigned value = 17;
  char line[96];
  for (unsigned i = 0; d.size() < n; i++) {
    x = x * 1103515245u + 12345u;
    value = (value + (x >> 16) % 3 + 99) % 100;
    int m = std::snprintf(line, sizeof line, "station=north-7 sensor=temp-01 unit=C seq=%06u value=%02u status=ok\n",
                          i % 1000000, value);
    for (int j = 0; j < m && d.size() < n; j++)
      d.push_back(static_cast<unsigned char>(line[j]));
  }
  return d;
}

inline bytes random_bytes(size_t n, uint32_t seed = 1) {
  bytes d(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto &c : d) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<unsigned char>(x >> 24);
  }
  return d;
}

#endif
