// test_sweeps.cpp - small gzip and zip files cut at every byte and flipped at every bit, read through the loaded
// library: nothing delivered that the file does not hold, and a verified close only for a file that is whole.
#include <gtest/gtest.h>

#include "host.h"
#include "reference.h"

#include <algorithm>

namespace {

// Several DEFLATE blocks in one stream: a dynamic block, a sync point (an empty stored block), then a fixed block.
bytes mixed_blocks(const bytes &d) {
  // Negative window bits make zlib write raw DEFLATE with no zlib header or trailer, which lets
  // gzip_wrap and zip_wrap put their own container around it.
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  // deflateBound counts on a single finishing call; the sync flush and the change of strategy add
  // bytes of their own, hence the extra room.
  bytes out(deflateBound(&s, d.size()) + 64);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  size_t half = d.size() / 2;
  s.next_in = const_cast<unsigned char *>(d.data());
  s.avail_in = static_cast<uInt>(half);
  // The flush must come before deflateParams: it closes the first half's block and consumes its
  // input, so Z_FIXED applies to the second half alone.
  if (deflate(&s, Z_SYNC_FLUSH) != Z_OK || deflateParams(&s, 6, Z_FIXED) != Z_OK)
    std::abort();
  // next_in is not set again, because deflate has already advanced it to the start of the second
  // half.
  s.avail_in = static_cast<uInt>(d.size() - half);
  if (deflate(&s, Z_FINISH) != Z_STREAM_END)
    std::abort();
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

struct fixture {
  const char *name;
  bytes file;
};

// gtest calls this to describe the parameter; without it a failure would show the struct as raw
// bytes.
void PrintTo(const fixture &f, std::ostream *os) { *os << f.name << " (" << f.file.size() << " bytes)"; }

// Inputs stay at a few hundred bytes because the sweeps open a new temporary file per cut and per
// bit.
std::vector<fixture> fixtures() {
  bytes text = text_data(400);
  bytes small = text_data(120);
  uint32_t tc = crc_of(text), ts = static_cast<uint32_t>(text.size());
  uint32_t sc = crc_of(small), ss = static_cast<uint32_t>(small.size());
  bytes stored_gz = gzip_wrap(deflate_raw(small, 0), sc, ss, 0x08);
  stored_gz.insert(stored_gz.end(), {'j', 'u', 'n', 'k'}); // never read: cuts inside it still verify
  return {
      {"gzip_dynamic", gzip_wrap(deflate_raw(text, 9), tc, ts)},
      {"gzip_fixed", gzip_wrap(deflate_raw(text, 6, Z_FIXED), tc, ts, 0x14)},
      {"gzip_stored_and_junk", stored_gz},
      {"gzip_mixed", gzip_wrap(mixed_blocks(text), tc, ts)},
      {"zip_dynamic", zip_wrap(deflate_raw(text, 9), tc, ts)},
      {"zip_fixed_descriptor", zip_wrap(deflate_raw(text, 6, Z_FIXED), tc, ts, descriptor::with_signature)},
      {"zip_stored_descriptor", zip_wrap(deflate_raw(small, 0), sc, ss, descriptor::without_signature)},
      {"zip_mixed_descriptor", zip_wrap(mixed_blocks(text), tc, ts, descriptor::with_signature)},
  };
}

// What one pass gives, read in chunks of the given sizes (cycled) and given up after max_calls reads.
struct pass {
  bytes data;
  bool failed = false; // a read returned -1
  bool ended = false;  // a short read came
  // What close() returned, kept even when the pass failed or was given up.
  int close = 0;
};

pass run(const vekunz_api &a, const bytes &file, const std::vector<uint32_t> &chunks, size_t max_calls) {
  tempfile t(file);
  pass p;
  // The checks here are EXPECT because gtest's ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  bytes buf;
  // Sizes repeat in turn: {1, 4096, 3} asks for 1, 4096, 3, 1 and so on. A pass that runs out of
  // calls leaves both failed and ended false.
  for (size_t i = 0; i < max_calls && !p.failed && !p.ended; i++) {
    uint32_t want = chunks[i % chunks.size()];
    buf.assign(want, 0);
    int n = a.read(buf.data(), want);
    EXPECT_GE(n, -1);
    EXPECT_LE(n, static_cast<int>(want));
    if (n < 0) {
      p.failed = true;
      break;
    }
    p.data.insert(p.data.end(), buf.begin(), buf.begin() + n);
    // A read of 0 counts as short too, so data that exactly fills its chunks needs one more call
    // to show its end.
    p.ended = static_cast<uint32_t>(n) < want;
  }
  p.close = a.close();
  return p;
}

bool isprefix(const bytes &p, const bytes &of) {
  // The size test has to come first, as std::equal would otherwise read past the end of the
  // shorter vector.
  return p.size() <= of.size() && std::equal(p.begin(), p.end(), of.begin());
}

class sweep : public ::testing::TestWithParam<fixture> {};

TEST_P(sweep, every_cut_delivers_a_prefix_and_verifies_only_when_whole) {
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  const bytes &file = GetParam().file;
  reference ref = reference_of(file, 0);
  // The uncut file must itself be whole and verified, or the comparisons below would prove
  // nothing.
  ASSERT_EQ(ref.data, refdata::end);
  ASSERT_EQ(ref.verdict, 0);
  for (uint32_t chunk : {1u, 4096u}) {
    // For 400 bytes this allows 404 reads of 1 byte, or 4 reads of 4096: the full reads, the short
    // one that ends them, and a few spare.
    size_t bound = ref.out.size() / chunk + 4;
    // Runs from the empty file up to and including the uncut one.
    for (size_t cut = 0; cut <= file.size(); cut++) {
      bytes f(file.begin(), file.begin() + static_cast<long>(cut));
      pass p = run(a, f, {chunk}, bound);
      EXPECT_TRUE(isprefix(p.data, ref.out)) << "cut " << cut << " chunk " << chunk;
      // From reads_upto on, a cut removes only bytes that decoding does not need, such as the
      // trailing junk.
      if (cut >= ref.reads_upto) {
        EXPECT_TRUE(p.ended && !p.failed) << "cut " << cut << " chunk " << chunk;
        EXPECT_EQ(p.data, ref.out) << "cut " << cut << " chunk " << chunk;
        EXPECT_EQ(p.close, VEKUNZ_CLOSE_OK) << "cut " << cut << " chunk " << chunk;
      } else {
        EXPECT_TRUE(p.failed || p.ended) << "cut " << cut << " chunk " << chunk << ": no end within the bound";
        EXPECT_NE(p.close, VEKUNZ_CLOSE_OK) << "cut " << cut << " chunk " << chunk;
        EXPECT_TRUE(p.close == VEKUNZ_CLOSE_FAILED || p.close == VEKUNZ_CLOSE_UNKNOWN_NEXT ||
                    p.close == VEKUNZ_CLOSE_MORE)
            << "cut " << cut << " close " << p.close;
      }
    }
  }
  RecordProperty("cuts", static_cast<int>(2 * (file.size() + 1)));
}

TEST_P(sweep, every_bit_flip_verifies_only_a_valid_stream_with_its_recorded_crc) {
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  const bytes &file = GetParam().file;
  for (size_t bit = 0; bit < 8 * file.size(); bit++) {
    bytes f = file;
    // Bits count from the lowest of each byte: bit 13 flips 0x20 in byte 1.
    f[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    reference ref = reference_of(f, 0);
    // Three reads ask for 4100 bytes together, so 5000 calls leave room for over 6 million bytes
    // should a flip make the stream decode to more.
    pass p = run(a, f, {1, 4096, 3}, 5000);
    EXPECT_TRUE(p.close == VEKUNZ_CLOSE_OK || p.close == VEKUNZ_CLOSE_FAILED || p.close == VEKUNZ_CLOSE_UNKNOWN_NEXT ||
                p.close == VEKUNZ_CLOSE_MORE)
        << "bit " << bit;
    // Either side may stop earlier on damaged data, so only the length they share is compared.
    size_t common = std::min(p.data.size(), ref.out.size());
    EXPECT_TRUE(std::equal(p.data.begin(), p.data.begin() + static_cast<long>(common), ref.out.begin()))
        << "bit " << bit << ": delivered bytes differ from the flipped file's decoding";
    if (p.close == VEKUNZ_CLOSE_OK) {
      // Verified: the flipped file must be a whole, valid stream whose recorded CRC and length are the data's.
      EXPECT_EQ(ref.data, refdata::end) << "bit " << bit;
      EXPECT_EQ(ref.verdict, 0) << "bit " << bit;
      EXPECT_EQ(p.data, ref.out) << "bit " << bit;
    }
    // The converse: a flip that leaves header and data valid, say one in the recorded CRC, must
    // still deliver the data, and close must report the reference's verdict.
    if (ref.data == refdata::end && ref.header_ok) {
      EXPECT_FALSE(p.failed) << "bit " << bit << ": a valid stream failed";
      EXPECT_EQ(p.data, ref.out) << "bit " << bit;
      EXPECT_EQ(p.close, ref.verdict) << "bit " << bit;
    }
    if (ref.data == refdata::truncated) {
      EXPECT_NE(p.close, VEKUNZ_CLOSE_OK) << "bit " << bit;
    }
  }
  RecordProperty("flips", static_cast<int>(8 * file.size()));
}

// The fixture name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(fixtures, sweep, ::testing::ValuesIn(fixtures()),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
