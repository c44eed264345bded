// test_fastcodes.cpp - the fast decoder: its hand-over to the exact decoder, driven through its own interface,
// and its match copies, through the stream reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "fastcodes.h"
#include "handmade.h"
#include "rfc1951.h"
#include "state.h"
#include "stream.h"

namespace {

// The fixed code's tables as the block set-up hands them over: length extra bits EXTRA_INVALID for 286 and 287.
void fillfixed() {
  std::vector<unsigned> ll = fixed_litlen_lengths();
  std::array<unsigned, 30> dl{};
  dl.fill(5);
  std::array<ush, 31> lbase{}, lext{};
  for (unsigned i = 0; i < 29; i++) {
    lbase[i] = len_base[i];
    lext[i] = len_extra[i];
  }
  lext[29] = lext[30] = EXTRA_INVALID;
  std::array<ush, 30> dbase{}, dext{};
  for (unsigned i = 0; i < 30; i++) {
    dbase[i] = dist_base[i];
    dext[i] = dist_extra[i];
  }
  unsigned shortest, longest;
  ASSERT_EQ(fillcode(false, ll.data(), 288, lbase.data(), lext.data(), &shortest, &longest), CODE_OK);
  ASSERT_EQ(fillcode(true, dl.data(), 30, dbase.data(), dext.data(), &shortest, &longest), CODE_INCOMPLETE);
}

// The stretch starts just after the input buffer was filled, with whole bytes in the bit buffer that were
// fetched before: the buffer now holds other bytes where they stood. The first symbol is the end of the block,
// which the stretch takes itself, or an invalid code, for the exact decoder: the
// stretch must leave every other bit where it found it, and give back to the input only bytes it fetched itself.
TEST(fastcodes, bits_fetched_before_a_refill_stay_in_the_bit_buffer) {
  fillfixed();
  // The stream's state as it was, put back at the end for the tests that follow.
  uch *const oldslide = slide;
  const uch *const oldptr = inptr, *const oldend = inend;
  const ulg oldbb = bb;
  const unsigned oldbk = bk, oldwp = wp, oldover = bover;
  const uch oldstate = zipstate;
  std::vector<uch> window(WBUF);
  slide = window.data();
  wp = WSIZE;
  zipstate = ZS_HDRDONE | ZS_BLKINIT | 2;
  bover = 0;
  constexpr unsigned have = INBUFSIZ < 64 ? INBUFSIZ : 64; // bytes in the new buffer
  for (unsigned i = 0; i < have; i++)
    inbuf[i] = static_cast<uch>(0xA5 ^ i);
  struct first_symbol {
    ulg bits;       // 24 bits in the bit buffer
    int result;     // of the stretch
    unsigned taken; // bits of the symbol taken
  };
  const first_symbol firsts[] = {
      {0x5A5A00, FAST_END, 7},  // the end of the block (seven 0 bits), then 17 bits of what follows
      {0x5A5A63, FAST_SLOW, 0}, // the 8-bit code of the invalid 286, then 16 bits
  };
  for (const first_symbol &first : firsts)
    for (unsigned fetched : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::to_string(fetched) + " bytes fetched from the new buffer, first bits " +
                   std::to_string(first.bits));
      const ulg bits = first.bits;
      inptr = inbuf + fetched;
      inend = inbuf + have;
      bb = bits;
      bk = 24;
      unsigned count = 0, n = 0, d = 0;
      EXPECT_EQ(fastcodes(count, 100, n, d, false), first.result);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(wp, WSIZE);
      EXPECT_EQ(inptr, inbuf + fetched);
      EXPECT_EQ(bk, 24u - first.taken);
      EXPECT_EQ(bb, bits >> first.taken);
    }
  slide = oldslide;
  inptr = oldptr;
  inend = oldend;
  bb = oldbb;
  bk = oldbk;
  wp = oldwp;
  bover = oldover;
  zipstate = oldstate;
}

// Every way the stretch copies a match, by how far back its source lies and how long it is: a byte repeated,
// the byte-wise copy of short distances, the 8-byte pieces from 8 to 15 bytes back, the 16-byte pieces from
// further back with lengths to 32, up to 64 and beyond, sources that overlap the copy and ones that do not,
// and the window's far end. Each match follows a literal, so that no two matches' bytes run together, and the
// stream is read in sizes that end the stretch at many places, and in single bytes, which decode one symbol
// at a time from what the bit buffer holds.
TEST(fastcodes, copies_every_distance_and_length) {
  std::vector<unsigned> dists;
  for (unsigned d = 1; d <= 40; d++)
    dists.push_back(d);
  for (unsigned d : {47u, 48u, 49u, 63u, 64u, 65u, 100u, 258u, 1000u, 32700u, 32768u})
    dists.push_back(d);
  const unsigned lens[] = {3,  4,  7,  8,  9,  15, 16, 17, 24, 31,  32,  33,
                           47, 48, 49, 63, 64, 65, 66, 96, 97, 100, 257, 258};
  blockwriter w;
  put_fixed(w, true);
  w.literals(random_bytes(33000, 21)); // history for the farthest distances
  bytes lits = random_bytes(dists.size() * std::size(lens), 22);
  size_t at = 0;
  for (unsigned d : dists)
    for (unsigned len : lens) {
      w.literal(lits[at++]);
      w.match(len, d);
    }
  w.end();
  tempfile file(gzip_wrap(w.finish(), crc_of(w.out), static_cast<uint32_t>(w.out.size())));
  // Reads of one size, and a first read of some bytes then one of 1 MiB, which decodes straight into its
  // buffer with the history before it in the window: a match's source there, and one that goes on from the
  // window into the buffer, at many write positions of the window.
  struct pattern {
    size_t first;
    unsigned chunk;
  };
  std::vector<pattern> patterns = {{0, 1u << 20}, {0, 65536u}, {0, 4096u}, {0, 300u}, {0, 7u}, {0, 1u}};
  for (unsigned k = 1; k <= 24; k++)
    patterns.push_back({33000 + (w.out.size() - 33000) * k / 25 + k, 1u << 20});
  for (const pattern &pat : patterns) {
    SCOPED_TRACE("reads of " + std::to_string(pat.chunk) + " after one of " + std::to_string(pat.first));
    std::FILE *f = std::fopen(file.path(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(unzopen(f, VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    bytes out, buf(pat.first > pat.chunk ? pat.first : pat.chunk);
    int r = pat.first ? unzread(reinterpret_cast<char *>(buf.data()), static_cast<unsigned>(pat.first)) : 0;
    ASSERT_EQ(r, static_cast<int>(pat.first));
    out.insert(out.end(), buf.begin(), buf.begin() + r);
    while ((r = unzread(reinterpret_cast<char *>(buf.data()), pat.chunk)) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
    std::fclose(f);
    ASSERT_EQ(out.size(), w.out.size());
    for (size_t i = 0; i < out.size(); i++)
      if (out[i] != w.out[i]) {
        ADD_FAILURE() << "byte " << i << " differs";
        break;
      }
  }
}

// A read large enough to decode straight into its buffer, made where the window's write position has just
// returned to its start: the matches' sources lie in the window, cross its end, and go on into the buffer.
TEST(fastcodes, a_direct_read_takes_sources_across_the_window_s_end) {
  const unsigned prefix = 2 * WSIZE + 5;
  blockwriter w;
  put_fixed(w, true);
  w.literals(random_bytes(prefix, 23));
  const unsigned matches[][2] = {{100, 50}, {30, 40}, {258, 300}, {3, 200}, {258, 32768}, {40, 32767}, {258, 9}};
  for (const auto &m : matches) {
    w.literal('#');
    w.match(m[0], m[1]);
  }
  w.literals(random_bytes(1000, 24));
  w.end();
  tempfile file(gzip_wrap(w.finish(), crc_of(w.out), static_cast<uint32_t>(w.out.size())));
  for (unsigned first : {prefix, prefix - 3, prefix + 1}) {
    SCOPED_TRACE("first read " + std::to_string(first));
    std::FILE *f = std::fopen(file.path(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(unzopen(f, VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    bytes buf(1u << 20);
    ASSERT_EQ(unzread(reinterpret_cast<char *>(buf.data()), first), static_cast<int>(first));
    bytes out(buf.begin(), buf.begin() + first);
    int r = unzread(reinterpret_cast<char *>(buf.data()), 1u << 20);
    ASSERT_EQ(r, static_cast<int>(w.out.size() - first));
    out.insert(out.end(), buf.begin(), buf.begin() + r);
    EXPECT_EQ(out == w.out, true);
    EXPECT_EQ(unzclose(), 0);
    std::fclose(f);
  }
}

// Large reads ending anywhere in blocks of literal pairs and long matches, which take the builds for them: the
// careful step near each read's end takes the entry the loop left it, a pair's among them, one literal at a time.
TEST(fastcodes, large_reads_end_anywhere_in_the_builds_for_the_blocks_shapes) {
  const bytes d = record_data(1u << 20);
  tempfile file(gzip_of(d, 9));
  for (unsigned k = 0; k < 40; k++) {
    const unsigned len = (1u << 18) + k * 13;
    SCOPED_TRACE("reads of " + std::to_string(len));
    std::FILE *f = std::fopen(file.path(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(unzopen(f, VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    bytes out, buf(len);
    int r;
    while ((r = unzread(reinterpret_cast<char *>(buf.data()), len)) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
    std::fclose(f);
    ASSERT_TRUE(out == d);
  }
}

// Reads large enough to decode straight into their buffers, ending at every alignment to a run of long
// matches: the copies' scratch stays inside the request, and nothing is written past it.
TEST(fastcodes, a_direct_read_writes_nothing_past_its_end) {
  blockwriter w;
  put_fixed(w, true);
  w.literals(random_bytes(300, 25));
  while (w.out.size() < 300000)
    w.match(258, 300);
  w.end();
  tempfile file(gzip_wrap(w.finish(), crc_of(w.out), static_cast<uint32_t>(w.out.size())));
  constexpr unsigned GUARD = 64;
  for (unsigned k = 0; k < 40; k++) {
    const unsigned len = (1u << 18) + k * 7;
    SCOPED_TRACE("a first read of " + std::to_string(len));
    std::FILE *f = std::fopen(file.path(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(unzopen(f, VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    bytes buf(len + GUARD, 0xA5);
    ASSERT_EQ(unzread(reinterpret_cast<char *>(buf.data()), len), static_cast<int>(len));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + len, w.out.begin()));
    EXPECT_EQ(std::count(buf.begin() + len, buf.end(), 0xA5), GUARD) << "written past the read's end";
    unzdetach();
    std::fclose(f);
  }
}

} // namespace
