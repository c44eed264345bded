// test_fastcodes.cpp - the fast decoder's hand-over to the exact decoder, driven through its own interface.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fastcodes.h"
#include "rfc1951.h"
#include "state.h"

namespace {

// The fixed code's tables as the block set-up hands them over: length extra bits 99 for the invalid 286 and 287.
void fillfixed() {
  std::vector<unsigned> ll = fixed_litlen_lengths();
  std::array<unsigned, 30> dl{};
  dl.fill(5);
  std::array<ush, 31> lbase{}, lext{};
  for (unsigned i = 0; i < 29; i++) {
    lbase[i] = len_base[i];
    lext[i] = len_extra[i];
  }
  lext[29] = lext[30] = 99;
  std::array<ush, 30> dbase{}, dext{};
  for (unsigned i = 0; i < 30; i++) {
    dbase[i] = dist_base[i];
    dext[i] = dist_extra[i];
  }
  fillfast(ll.data(), 288, dl.data(), 30, lbase.data(), lext.data(), dbase.data(), dext.data());
}

// The stretch starts just after the input buffer was filled, with whole bytes in the bit buffer that were
// fetched before: the buffer now holds other bytes where they stood. The first symbol, the end of the block,
// is for the exact decoder, so the stretch must leave every bit where it found it, and give back to the input
// only bytes it fetched itself.
TEST(fastcodes, bits_fetched_before_a_refill_stay_in_the_bit_buffer) {
  fillfixed();
  // The stream's state as it was, put back at the end for the tests that follow.
  uch *const oldslide = slide;
  const uch *const oldptr = inptr, *const oldend = inend;
  const ulg oldbb = bb;
  const unsigned oldbk = bk, oldwp = wp, oldover = bover;
  const uch oldstate = zipstate;
  std::vector<uch> window(WSIZE);
  slide = window.data();
  wp = 0;
  zipstate = ZS_HDRDONE | ZS_BLKINIT | 2;
  bover = 0;
  constexpr unsigned have = INBUFSIZ < 64 ? INBUFSIZ : 64; // bytes in the new buffer
  for (unsigned i = 0; i < have; i++)
    inbuf[i] = static_cast<uch>(0xA5 ^ i);
  constexpr ulg bits = 0x5A5A00; // the end of block (seven 0 bits), then 17 bits of what follows
  for (unsigned fetched : {1u, 2u, 5u}) {
    SCOPED_TRACE(std::to_string(fetched) + " bytes fetched from the new buffer");
    inptr = inbuf + fetched;
    inend = inbuf + have;
    bb = bits;
    bk = 24;
    unsigned count = 0, n = 0, d = 0;
    EXPECT_EQ(fastcodes(count, 100, n, d), FAST_SLOW);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(wp, 0u);
    EXPECT_EQ(inptr, inbuf + fetched);
    EXPECT_EQ(bk, 24u);
    EXPECT_EQ(bb, bits);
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

} // namespace
