// deflate_fuzz.cpp - structure-aware fuzz target: the input becomes a valid DEFLATE stream (deflategen.h) in a
// valid gzip or zip file, which the library must read in reads of random sizes to exactly the bytes that zlib's raw
// inflate gives, and close with 0.
#include "vekunz.h"

#include "containerwriter.h"
#include "deflategen.h"
#include "fuzzhelpers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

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

// n random bytes; with nonzero, none of them 0.
bytes random_bytes(deflategen::rng &r, unsigned n, bool nonzero) {
  bytes b;
  for (unsigned i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(r.next());
    b.push_back(nonzero && c == 0 ? 'z' : c);
  }
  return b;
}

// A name or comment of n random bytes, none of them the 0 that ends it.
std::string random_text(deflategen::rng &r, unsigned n) {
  bytes b = random_bytes(r, n, true);
  return std::string(b.begin(), b.end());
}

// The container, chosen by c: bit 0 zip, else gzip. gzip: bits 1-4 FTEXT, FEXTRA, FNAME, FCOMMENT. zip: bit 1 a
// data descriptor, bit 2 its signature, bits 3-4 the compression option flags, bit 5 a name and an extra field.
// The order of the draws is part of what an input means: the seed corpus and saved findings rely on it.
void wrap(unsigned c, deflategen::rng &r, const bytes &raw, const bytes &out, int &selector, bytes &f) {
  uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
  uint32_t size = static_cast<uint32_t>(out.size());
  if (!(c & 1)) {
    gzip_fields h;
    h.flg = static_cast<unsigned char>((c & 2 ? CW_GZ_FTEXT : 0) | (c & 4 ? CW_GZ_FEXTRA : 0) |
                                       (c & 8 ? CW_GZ_FNAME : 0) | (c & 16 ? CW_GZ_FCOMMENT : 0));
    bytes fixed = random_bytes(r, 6, false);
    h.mtime = fixed[0] | fixed[1] << 8 | fixed[2] << 16 | static_cast<uint32_t>(fixed[3]) << 24;
    h.xfl = fixed[4];
    h.os = fixed[5];
    if (h.flg & CW_GZ_FEXTRA)
      h.extra = random_bytes(r, r.below(300), false);
    if (h.flg & CW_GZ_FNAME)
      h.name = random_text(r, r.below(40));
    if (h.flg & CW_GZ_FCOMMENT)
      h.comment = random_text(r, r.below(40));
    f = gzip_file(h, raw, crc, size);
    selector = r.chance(50) ? VEKUNZ_GZIP : VEKUNZ_DETECT;
    return;
  }
  zip_fields z;
  z.desc = !(c & 2)                              ? descriptor::none
           : (c & 4) || crc == CW_ZIP_DESCRIPTOR ? descriptor::with_signature // a CRC may not pass for the signature
                                                 : descriptor::without_signature;
  z.flags = (c & 8 ? 0x0002 : 0) | (c & 16 ? 0x0004 : 0);
  unsigned n = c & 32 ? r.below(64) : 0, m = c & 32 ? r.below(64) : 0;
  uint32_t when = static_cast<uint32_t>(r.next());
  z.time = static_cast<uint16_t>(when);
  z.date = static_cast<uint16_t>(when >> 16);
  z.values_in_header = z.desc != descriptor::none && r.chance(50); // with a descriptor, the values may be there too
  bytes name = random_bytes(r, n, false);
  z.name.assign(name.begin(), name.end());
  z.extra = random_bytes(r, m, false);
  z.tail = zip_tail::central_stub;
  f = zip_file(z, raw, crc, size);
  selector = r.chance(50) ? VEKUNZ_ZIP : VEKUNZ_DETECT;
}

// Read sizes, as style says: one size throughout, sizes from a list, any size, or one byte and large in turn.
uint32_t readsize(unsigned style, deflategen::rng &r, unsigned i, uint32_t first) {
  static const uint32_t sizes[] = {1,    2,    3,     7,     8,     9,     31,     100,    258,     1000,
                                   4095, 4096, 32767, 32768, 32769, 65536, 262143, 262144, 1u << 20};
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

constexpr size_t guard = 64; // bytes watched after a read's length

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Kept from one input to the next, so that their buffers are allocated once.
  static deflategen::generator g;
  static bytes ref, file;
  bytereader in{data, data + size};
  unsigned container = in.byte(), readstyle = in.byte();
  deflategen::rng r{in.u16()};
  g.make(in);
  zlib_inflate(g.raw, g.out.size(), ref);
  check(ref == g.out, "zlib's output is the generator's");

  int selector = VEKUNZ_DETECT;
  wrap(container, r, g.raw, g.out, selector, file);
  write_scratch(file.data(), file.size());
  const char *path = scratch_path().c_str();
  if (!(container & 1))
    check(VekGetOrigSize(path) == static_cast<uint32_t>(ref.size()), "the size query gives the gzip file's size");

  static std::vector<unsigned char> buf;
  check(VekUnzOpen(path, selector) == VEKUNZ_OPEN_OK, "the file opens");
  size_t got = 0;
  uint32_t first = readsize(1, r, 0, 0);
  for (unsigned i = 0;; i++) {
    uint32_t len = readsize(readstyle, r, i, first);
    // Guard bytes after len: a large read decodes straight into the buffer, and writes nothing past len.
    if (buf.size() < len + guard)
      buf.resize(len + guard);
    std::memset(buf.data() + len, 0xA5, guard);
    int n = VekUnzRead(buf.data(), len);
    size_t left = ref.size() - got;
    check(n == static_cast<int>(len < left ? len : left), "a read gives what it asks for, or the rest");
    check(std::memcmp(buf.data(), ref.data() + got, static_cast<size_t>(n)) == 0, "the bytes are zlib's");
    for (size_t j = 0; j < guard; j++)
      check(buf[len + j] == 0xA5, "a read writes nothing past its length");
    got += static_cast<size_t>(n);
    if (static_cast<uint32_t>(n) < len)
      break;
  }
  check(VekUnzRead(buf.data(), 1) == 0, "after the end a read gives 0");
  check(VekUnzClose() == VEKUNZ_CLOSE_OK, "the stream verifies");
  return 0;
}
