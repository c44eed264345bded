// test_memory.cpp - the library's heap while a file of about 1 MiB expands to 1 GiB, read in 1 MiB chunks: the
// window and one block's tables, no more than for a tenth of the output.
#include <gtest/gtest.h>

#include "allocseam.h"
#include "stream.h"
#include "testutil.h"
#include "vekunz.h"

namespace {

constexpr size_t MIB = 1u << 20;

// A gzip file of mib MiB of zeros, made chunk by chunk; zlib's run-length strategy gives the densest
// DEFLATE (a 258-byte match in two bits) in a fraction of level 9's time.
bytes zeros_gzip(size_t mib) {
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK)
    std::abort();
  bytes zeros(MIB, 0);
  bytes raw;
  unsigned char out[65536];
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t i = 0; i < mib; i++) {
    crc = crc32(crc, zeros.data(), static_cast<uInt>(MIB));
    s.next_in = zeros.data();
    s.avail_in = static_cast<uInt>(MIB);
    int flush = i + 1 == mib ? Z_FINISH : Z_NO_FLUSH;
    int r;
    do {
      s.next_out = out;
      s.avail_out = sizeof out;
      r = deflate(&s, flush);
      raw.insert(raw.end(), out, out + (sizeof out - s.avail_out));
    } while (s.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  }
  deflateEnd(&s);
  return gzip_wrap(raw, static_cast<uint32_t>(crc), static_cast<uint32_t>(mib * MIB));
}

struct heapuse {
  size_t peak = 0;
  uint64_t out = 0;
  bool failed = false;
  int close = -2;
};

heapuse read_through(const char *path) {
  heapuse h;
  allocseam::reset();
  EXPECT_EQ(VekUnzOpen(path, VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  bytes buf(MIB);
  for (;;) {
    int n = VekUnzRead(buf.data(), static_cast<uint32_t>(MIB));
    if (n < 0) {
      h.failed = true;
      break;
    }
    h.out += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < MIB)
      break;
  }
  h.close = VekUnzClose();
  h.peak = allocseam::peak_bytes();
  EXPECT_EQ(allocseam::live_blocks(), 0u);
  return h;
}

TEST(bounded_memory, gib_of_output_from_a_mib_keeps_the_heap_at_the_window) {
  bytes big = zeros_gzip(1024);
  bytes tenth = zeros_gzip(103);
  EXPECT_LT(big.size(), 2 * MIB);
  tempfile bigf(big), tenthf(tenth);

  heapuse b = read_through(bigf.path());
  EXPECT_FALSE(b.failed);
  EXPECT_EQ(b.out, 1024 * MIB);
  EXPECT_EQ(b.close, VEKUNZ_CLOSE_OK);

  heapuse t = read_through(tenthf.path());
  EXPECT_FALSE(t.failed);
  EXPECT_EQ(t.out, 103 * MIB);
  EXPECT_EQ(t.close, VEKUNZ_CLOSE_OK);

  // The window alone (the decoding tables are static): the same whatever the output's size.
  EXPECT_EQ(b.peak, WBUF);
  EXPECT_EQ(b.peak, t.peak);
  RecordProperty("peak_bytes", static_cast<int>(b.peak));
  RecordProperty("input_bytes", static_cast<int>(big.size()));
}

} // namespace
