// test_earlystop.cpp - reads of the extended interface's streams that stop before they would wait for input: over
// input whose readiness comes and goes, every read size gives zlib's bytes, verifies, and never returns 0 early.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "inflate.h"
#include "lzerror.h"
#include "state.h"
#include "stream.h"

namespace {

// The input of a stream as a pipe gives it: the file in reads of at most the next of caps bytes (cycled), and after
// each read, drawn from a seeded generator, whether the next has arrived. A read of input that has not arrived is
// a wait: one made while the read has decoded bytes, which it could have handed over, is counted.
struct trickle {
  const bytes *file;
  size_t at = 0;
  std::vector<size_t> caps;
  size_t turn = 0;
  uint32_t seed = 1;
  bool arrived = true;
  int waits_with_output = 0;
};

trickle *input;

long trickleread(void *, uch *buf, unsigned n) {
  trickle &t = *input;
  if (!t.arrived && readproduced()) {
    t.waits_with_output++;
  }
  size_t m = std::min<size_t>({n, t.file->size() - t.at, t.caps[t.turn++ % t.caps.size()]});
  std::memcpy(buf, t.file->data() + t.at, m);
  t.at += m;
  t.seed = t.seed * 1103515245u + 12345u;
  t.arrived = t.seed >> 31;
  return static_cast<long>(m);
}

bool trickleready() { return input->arrived; }

struct stop_case {
  std::string name;
  bytes data;
  bytes raw;
};

bytes flushed_raw(const bytes &d, size_t every) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  bytes out(deflateBound(&s, d.size()) + d.size() / every * 8 + 64);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < d.size(); at += every) {
    s.next_in = const_cast<unsigned char *>(d.data() + at);
    s.avail_in = static_cast<uInt>(std::min(every, d.size() - at));
    deflate(&s, at + every >= d.size() ? Z_FINISH : Z_SYNC_FLUSH);
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// DEFLATE data of d whose level and strategy change every few KiB: stored blocks after Huffman blocks, whose header
// may sit in the bit buffer, and short fixed blocks.
bytes switched_raw(const bytes &d) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  bytes out(d.size() * 2 + 4096);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int settings[][2] = {{0, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {1, Z_DEFAULT_STRATEGY}, {9, Z_HUFFMAN_ONLY}};
  size_t at = 0;
  for (unsigned i = 0; at < d.size(); i++) {
    size_t n = std::min<size_t>(d.size() - at, 1000 + 997 * (i % 7));
    deflateParams(&s, settings[i % 4][0], settings[i % 4][1]);
    s.next_in = const_cast<unsigned char *>(d.data() + at);
    s.avail_in = static_cast<uInt>(n);
    at += n;
    deflate(&s, at == d.size() ? Z_FINISH : i % 3 ? Z_NO_FLUSH : Z_PARTIAL_FLUSH);
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::vector<stop_case> stop_cases() {
  const bytes text = text_data(300000), mixed = with(text_data(60000), random_bytes(40000));
  return {
      {"dynamic_level_1", text, deflate_raw(text, 1)},
      {"dynamic_level_9", mixed, deflate_raw(mixed, 9)},
      {"fixed_codes", mixed, deflate_raw(mixed, 6, Z_FIXED)},
      {"huffman_only", mixed, deflate_raw(mixed, 6, Z_HUFFMAN_ONLY)},
      {"stored", mixed, deflate_raw(mixed, 0)},
      {"sync_flushes", mixed, flushed_raw(mixed, 777)},
      {"small_window", text, deflate_raw(text, 9, Z_DEFAULT_STRATEGY, 9)},
      {"levels_switched", mixed, switched_raw(mixed)},
  };
}

class earlystop : public ::testing::TestWithParam<stop_case> {};

TEST_P(earlystop, reads_give_every_byte_and_verify_whatever_the_input_does) {
  const stop_case &c = GetParam();
  const bytes file = gzip_wrap(c.raw, crc_of(c.data), static_cast<uint32_t>(c.data.size()));
  for (uint32_t size : {1u, 3u, 100u, 4096u, 65536u, 1u << 20}) {
    for (const std::vector<size_t> &caps :
         {std::vector<size_t>{1}, std::vector<size_t>{7, 3000}, std::vector<size_t>{100000}}) {
      SCOPED_TRACE("reads of " + std::to_string(size) + ", input first in " + std::to_string(caps[0]));
      trickle t{&file, 0, caps, 0, size};
      input = &t;
      ASSERT_EQ(unzopenreader(trickleread, trickleready, nullptr, ZT_GZIP), VEKUNZ_OPEN_OK);
      bytes got, buf(size);
      int stops = 0;
      while (!unzdataended()) {
        int n = unzread(reinterpret_cast<char *>(buf.data()), size);
        ASSERT_TRUE(n > 0 || (n == 0 && unzdataended()))
            << "a read that is not at the end gives a byte at least, after " << got.size() << ": " << n << ", reason "
            << lzreason << ", input " << t.at << " of " << file.size() << ", buffered " << (inend - inptr) << ", bk "
            << bk;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
        if (static_cast<uint32_t>(n) < size && !unzdataended()) {
          // A read that stopped for input hands over every symbol that the input given so far holds, and stops only
          // where the input has nothing ready (or, in a build with a tiny input buffer, no room for it).
          stops++;
          if (INBUFSIZ >= 4096) {
            EXPECT_FALSE(t.arrived) << "a read stopped although more input was ready";
          }
          if (size >= 4096 && caps[0] != 1) {
            ASSERT_EQ(got.size(),
                      zlib_decodes(bytes(c.raw.begin(), c.raw.begin() + static_cast<long>(t.at - 10))).size())
                << "stopped after " << t.at << " bytes of input, " << (inend - inptr) << " buffered, bk " << bk
                << ", state " << std::hex << unsigned(zipstate) << std::dec << ", read " << n;
          }
        }
      }
      EXPECT_EQ(got.size(), c.data.size());
      EXPECT_TRUE(got == c.data);
      readstart = nullptr; // the trailer is read apart from any read
      EXPECT_EQ(unzverify(), 0);
      EXPECT_EQ(t.waits_with_output, 0) << "a read waited for input with bytes in hand";
      if (size >= 4096 && caps[0] == 1) {
        EXPECT_GT(stops, 1) << "the input's pauses stop reads";
      }
      unzdetach();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, earlystop, ::testing::ValuesIn(stop_cases()),
                         [](const auto &test) { return test.param.name; });

// A stored block of "xyz", then a final dynamic block whose header ends in a 1-bit code-length code while the longest
// is 3 bits, then "a": the read that has "xyz" in hand reads the header and "a" from the bytes that have come, which
// end one bit after the header, before the end of the block.
TEST(earlystops, read_a_header_and_a_symbol_whose_bits_have_come) {
  bitwriter w;
  put_stored(w, false, 3, static_cast<uint16_t>(~3u), {'x', 'y', 'z'}); // 8 bytes
  w.put(1, 1);                                                          // BFINAL
  w.put(2, 2);                                                          // BTYPE 10, dynamic
  w.put(0, 5);                                                          // HLIT: 257 literal/length codes
  w.put(0, 5);                                                          // HDIST: 1 distance code
  w.put(15, 4);                                                         // HCLEN: 19 code length code lengths
  // The code-length code, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15: 0 one bit (code 0), 8 two
  // (10), 1 and 18 three (110, 111).
  const unsigned cll[19] = {0, 0, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0};
  for (unsigned l : cll)
    w.put(l, 3);
  w.put_code(7, 3); // 18: 97 zeros (11 + 86)
  w.put(86, 7);
  w.put_code(6, 3); // 'a': length 1 (code 0)
  w.put_code(7, 3); // 18: 132 zeros (11 + 121)
  w.put(121, 7);
  for (int z = 0; z < 26; z++)
    w.put_code(0, 1); // 26 zeros, to 255
  w.put_code(6, 3);   // the end of the block: length 1 (code 1)
  w.put_code(0, 1);   // the one distance code: length 0, at bit 6 of byte 23
  w.put_code(0, 1);   // 'a', the last bit of byte 24
  w.put_code(1, 1);   // the end of the block, in a byte that has not come
  const bytes raw = w.finish();
  ASSERT_EQ(raw.size(), 25u);
  const bytes head = with(gzip_fixed_head(gzip_fields{}), bytes(raw.begin(), raw.begin() + 24));
  trickle t{&head, 0, {head.size()}, 0, 1};
  input = &t;
  ASSERT_EQ(unzopenreader(
                trickleread, [] { return false; }, nullptr, ZT_GZIP),
            VEKUNZ_OPEN_OK);
  char buf[100];
  ASSERT_EQ(unzread(buf, sizeof buf), 4) << "'a' has come";
  EXPECT_EQ(std::string(buf, 4), "xyza");
  unzdetach();
}

} // namespace
