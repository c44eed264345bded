// deflate_fuzz.cpp - structure-aware fuzz target: the input becomes a valid DEFLATE stream (deflategen.h) in a
// valid gzip or zip file, which the library must read in reads of random sizes to exactly the bytes that zlib's raw
// inflate gives, and close with 0.
#include "vekunz.h"

#include "deflategen.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <zlib.h>

namespace {

using deflategen::bytes;

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

const std::string &filepath() {
  static const std::string p = [] {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vekunz-deflate-fuzz-" + std::to_string(getpid());
  }();
  return p;
}

// Rewritten in place rather than truncated first, which would make the file system flush it on every input.
void writefile(const bytes &d) {
  int fd = open(filepath().c_str(), O_WRONLY | O_CREAT, 0600);
  check(fd >= 0, "the input can be written to a file");
  check(d.empty() || pwrite(fd, d.data(), d.size(), 0) == static_cast<ssize_t>(d.size()),
        "the input can be written to a file");
  check(ftruncate(fd, static_cast<off_t>(d.size())) == 0, "the input can be written to a file");
  close(fd);
}

// zlib's raw inflate of the whole stream into out: it must take all of it, to its end.
void zlib_inflate(const bytes &raw, size_t expect, bytes &out) {
  z_stream s{};
  check(inflateInit2(&s, -15) == Z_OK, "zlib initialises");
  out.resize(expect + 1);
  s.next_in = const_cast<unsigned char *>(raw.data());
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int z = inflate(&s, Z_FINISH);
  check(z == Z_STREAM_END, "zlib decodes the generated stream to its end");
  check(s.avail_in == 0, "the generated stream ends with its last byte");
  out.resize(s.total_out);
  inflateEnd(&s);
}

void put_le(bytes &b, uint32_t v, int n) {
  for (int i = 0; i < n; i++)
    b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_random(bytes &b, deflategen::rng &r, unsigned n, bool nonzero) {
  for (unsigned i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(r.next());
    b.push_back(nonzero && c == 0 ? 'z' : c);
  }
}

// The container, chosen by c: bit 0 zip, else gzip. gzip: bits 1-4 FTEXT, FEXTRA, FNAME, FCOMMENT. zip: bit 1 a
// data descriptor, bit 2 its signature, bits 3-4 the compression option flags, bit 5 a name and an extra field.
void wrap(unsigned c, deflategen::rng &r, const bytes &raw, const bytes &out, int &selector, bytes &f) {
  uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
  uint32_t size = static_cast<uint32_t>(out.size());
  f.clear();
  if (!(c & 1)) {
    unsigned flg = (c & 2 ? 0x01 : 0) | (c & 4 ? 0x04 : 0) | (c & 8 ? 0x08 : 0) | (c & 16 ? 0x10 : 0);
    f.insert(f.end(), {0x1F, 0x8B, 8, static_cast<unsigned char>(flg)});
    put_random(f, r, 6, false); // MTIME, XFL, OS
    if (flg & 0x04) {
      unsigned n = r.below(300);
      put_le(f, n, 2);
      put_random(f, r, n, false);
    }
    for (unsigned bit : {0x08u, 0x10u})
      if (flg & bit) {
        put_random(f, r, r.below(40), true);
        f.push_back(0);
      }
    f.insert(f.end(), raw.begin(), raw.end());
    put_le(f, crc, 4);
    put_le(f, size, 4);
    selector = r.chance(50) ? 2 : 0;
    return;
  }
  bool desc = c & 2, sig = (c & 4) || crc == 0x08074B50; // a descriptor's CRC may not pass for its signature
  unsigned flags = (desc ? 0x0008 : 0) | (c & 8 ? 0x0002 : 0) | (c & 16 ? 0x0004 : 0);
  unsigned n = c & 32 ? r.below(64) : 0, m = c & 32 ? r.below(64) : 0;
  put_le(f, 0x04034B50, 4);
  put_le(f, 20, 2);
  put_le(f, flags, 2);
  put_le(f, 8, 2);
  put_le(f, static_cast<uint32_t>(r.next()), 4); // time and date
  bool inheader = !desc || r.chance(50);         // with a descriptor, the header's values may be there or not
  put_le(f, inheader ? crc : 0, 4);
  put_le(f, inheader ? static_cast<uint32_t>(raw.size()) : 0, 4);
  put_le(f, inheader ? size : 0, 4);
  put_le(f, n, 2);
  put_le(f, m, 2);
  put_random(f, r, n + m, false);
  f.insert(f.end(), raw.begin(), raw.end());
  if (desc) {
    if (sig)
      put_le(f, 0x08074B50, 4);
    put_le(f, crc, 4);
    put_le(f, static_cast<uint32_t>(raw.size()), 4);
    put_le(f, size, 4);
  }
  put_le(f, 0x02014B50, 4);
  f.insert(f.end(), 42, 0);
  selector = r.chance(50) ? 1 : 0;
}

// Read sizes, as style says: one size throughout, sizes from a list, any size, or one byte and large in turn.
uint32_t readsize(unsigned style, deflategen::rng &r, unsigned i, uint32_t first) {
  static const uint32_t sizes[] = {1,    2,    3,    7,     8,     9,     31,    100,     258,
                                   1000, 4095, 4096, 32767, 32768, 32769, 65536, 1u << 20};
  constexpr unsigned nsizes = sizeof sizes / sizeof sizes[0];
  switch (style & 3) {
  case 0:
    return first;
  case 1:
    return sizes[r.below(nsizes)];
  case 2:
    return r.range(1, 70000);
  default:
    return i % 2 ? 1 : sizes[r.below(nsizes)];
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Kept from one input to the next, so that their buffers are allocated once.
  static deflategen::generator g;
  static bytes ref, file;
  deflategen::source in{data, data + size};
  unsigned container = in.byte(), readstyle = in.byte();
  deflategen::rng r{in.u16()};
  g.make(in);
  zlib_inflate(g.raw, g.out.size(), ref);
  check(ref == g.out, "zlib's output is the generator's");

  int selector = 0;
  wrap(container, r, g.raw, g.out, selector, file);
  writefile(file);
  const char *path = filepath().c_str();
  if (!(container & 1))
    check(VekGetOrigSize(path) == static_cast<uint32_t>(ref.size()), "the size query gives the gzip file's size");

  static std::vector<unsigned char> buf;
  check(VekUnzOpen(path, selector) == 0, "the file opens");
  size_t got = 0;
  uint32_t first = readsize(1, r, 0, 0);
  for (unsigned i = 0;; i++) {
    uint32_t len = readsize(readstyle, r, i, first);
    if (buf.size() < len)
      buf.resize(len);
    int n = VekUnzRead(buf.data(), len);
    size_t left = ref.size() - got;
    check(n == static_cast<int>(len < left ? len : left), "a read gives what it asks for, or the rest");
    check(std::memcmp(buf.data(), ref.data() + got, static_cast<size_t>(n)) == 0, "the bytes are zlib's");
    got += static_cast<size_t>(n);
    if (static_cast<uint32_t>(n) < len)
      break;
  }
  check(VekUnzRead(buf.data(), 1) == 0, "after the end a read gives 0");
  check(VekUnzClose() == 0, "the stream verifies");
  return 0;
}
