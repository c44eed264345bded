// recompress.cpp - raw DEFLATE streams of other encoders for the benchmark corpus: libdeflate's and ISA-L's
// compressors, each through its public API.
//
//   vekunz_recompress libdeflate LEVEL IN OUT     LEVEL 1..12
//   vekunz_recompress isal LEVEL IN OUT           LEVEL 0..3 (igzip's levels)
//
// OUT gets the bare deflate stream; make_corpus.py wraps it as gzip and zip.
#include "slurp.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Ends the program with status 2, the status slurp also uses. Both encoders report their failures
// through it before main opens OUT, so a failed compression leaves an existing output file as it
// was.
[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "vekunz_recompress: %s\n", what);
  std::exit(2);
}

std::vector<uint8_t> bylibdeflate(const std::vector<uint8_t> &in, int level) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(level);
  if (!c)
    fail("libdeflate has no such level");
  // The bound is the largest stream this input can give, so a single call does the whole job and
  // the vector is cut to the real size afterwards.
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
  size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  // Even an empty input gives a stream of at least one byte, so 0 can only mean failure.
  if (n == 0)
    fail("libdeflate_deflate_compress");
  out.resize(n);
  return out;
}

std::vector<uint8_t> byisal(const std::vector<uint8_t> &in, unsigned level) {
  static const uint32_t bufsize[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                     ISAL_DEF_LVL3_DEFAULT};
  // Must come before bufsize is indexed. A negative level from the command line arrives here as a
  // huge unsigned value and is refused too.
  if (level > ISAL_DEF_MAX_LEVEL)
    fail("igzip has no such level");
  std::vector<uint8_t> levelbuf(bufsize[level]);
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = level;
  // The stream keeps only this pointer, so levelbuf has to live until the loop is done.
  s.level_buf = levelbuf.data();
  s.level_buf_size = static_cast<uint32_t>(levelbuf.size());
  s.gzip_flag = IGZIP_DEFLATE;
  // All the input is handed over at once, so the first call is already the last one to bring data.
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  s.next_in = const_cast<uint8_t *>(in.data());
  s.avail_in = static_cast<uint32_t>(in.size());
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(1u << 20);
  // Each pass refills the same chunk and appends what was written: a stream of 2.5 MiB adds 1 MiB
  // twice, then 524288 bytes. The end is judged by the state, since output can still be pending
  // when avail_in is 0.
  do {
    s.next_out = chunk.data();
    s.avail_out = static_cast<uint32_t>(chunk.size());
    if (isal_deflate(&s) != COMP_OK)
      fail("isal_deflate");
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
  } while (s.internal_state.state != ZSTATE_END);
  return out;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s libdeflate|isal LEVEL IN OUT\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> in = slurp(argv[3]);
  int level = std::atoi(argv[2]);
  std::vector<uint8_t> out;
  if (std::strcmp(argv[1], "libdeflate") == 0)
    out = bylibdeflate(in, level);
  else if (std::strcmp(argv[1], "isal") == 0)
    out = byisal(in, static_cast<unsigned>(level));
  else
    fail("the encoder is libdeflate or isal");
  std::FILE *f = std::fopen(argv[4], "wb");
  // fclose is checked as well because it flushes buffered bytes, and a full disk may show only
  // then.
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
    fail("cannot write the output");
  return 0;
}
