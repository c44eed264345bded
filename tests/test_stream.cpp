// test_stream.cpp - the stream reader from inside: state, window output, stored blocks, error codes, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "allocseam.h"
#include "closecases.h"
#include "crc32.h"
#include "headercases.h"
#include "inflate.h"
#include "lzerror.h"
#include "storedcases.h"
#include "stream.h"
#include "vekunz.h"

// Tests the stream reader through its own global variables: a case attaches a file with unzopen,
// reads through unzread or inflate_stored, and then compares window position, flags, bit buffer
// and lzerror with what they should be. Some tests plant state by hand to start at a chosen point.
// As the state is global, the stream fixture resets the allocation seam before each test, and
// afterwards detaches the stream and checks that no block is live. The seam also makes a chosen
// allocation fail. The last tests go through the VekUnz functions and also count descriptors.
extern "C" void *__wrap_malloc(std::size_t size); // the library's heap in these tests

namespace {

class stream : public ::testing::Test {
protected:
  void SetUp() override { allocseam::reset(); }
  void TearDown() override {
    unzdetach();
    in_.reset();
    EXPECT_EQ(allocseam::live_blocks(), 0u) << "the library still holds memory";
    allocseam::reset();
  }
  // Bytes the stream took from its input: read from the file and not still waiting in the input buffer.
  long consumed() const { return in_->pos() - (inend - inptr); }
  // Attaches b as a new stream.
  void open(const bytes &b, int ztype = VEKUNZ_DETECT) {
    in_.reset(new openfile(b));
    ASSERT_EQ(unzopen(in_->f(), ztype), VEKUNZ_OPEN_OK);
  }
  // Attaches b as a gzip member's DEFLATE data, the member's header read, the stream in the given state.
  void open_block(const bytes &b, uch state) {
    open(b);
    ziptype = ZT_GZIP;
    zmethod = 8;
    zipstate = state;
    outbuf = sink_;
  }
  // Attaches b as the data of a final stored block whose header has been read.
  void open_stored_block(const bytes &b) { open_block(b, ZS_HDRDONE | ZS_LASTBLK | ZS_STORED); }
  // One read of n bytes appended to out; the read's result.
  int read(bytes &out, unsigned n) {
    bytes buf(n + 1, 0xEE);
    int r = unzread(reinterpret_cast<char *>(buf.data()), n);
    EXPECT_EQ(buf[n], 0xEE) << "the read wrote past its buffer";
    if (r > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + r);
    return r;
  }
  void expect_released() {
    EXPECT_EQ(slide, nullptr);
    EXPECT_EQ(zip_inp_port, nullptr);
    EXPECT_EQ(zipstate, 0);
    EXPECT_EQ(allocseam::live_blocks(), 0u);
  }
  std::unique_ptr<openfile> in_;
  char sink_[64];
};

struct selector_case {
  int ztype;
  signed char stored;
};

const selector_case selector_cases[] = {{VEKUNZ_DETECT, 0},
                                        {VEKUNZ_ZIP, ZT_ZIP},
                                        {VEKUNZ_GZIP, ZT_GZIP},
                                        {0x100 | VEKUNZ_GZIP, ZT_GZIP},
                                        {0x100 | VEKUNZ_ZIP, ZT_ZIP},
                                        {0x100, 0},
                                        {-255, ZT_ZIP},
                                        {3, 3},
                                        {0x1FF, -1}};

class selectors : public stream, public ::testing::WithParamInterface<selector_case> {};

TEST_P(selectors, open_resets_the_stream_and_keeps_the_low_byte_of_the_selector) {
  zipstate = 0xFF;
  ziptype = 9;
  wp = 5;
  outpos = 5;
  bb = 0x1234;
  bk = 13;
  bover = 8;
  outsiz = 77;
  lzerror = LZ_E_CRC;
  curr_crc = 0x12345678;
  open({0x1F, 0x8B}, GetParam().ztype);
  EXPECT_EQ(ziptype, GetParam().stored);
  EXPECT_EQ(zip_inp_port, in_->f());
  EXPECT_NE(slide, nullptr);
  EXPECT_EQ(zipstate, 0);
  EXPECT_EQ(wp, WSIZE) << "after the history, cleared";
  EXPECT_EQ(outpos, WSIZE);
  EXPECT_EQ(bb, 0u);
  EXPECT_EQ(bk, 0u);
  EXPECT_EQ(bover, 0u);
  EXPECT_EQ(outsiz, 0u);
  EXPECT_EQ(lzerror, LZ_E_UNINIT);
  EXPECT_EQ(getcrc(), 0u) << "the CRC of no bytes";
  EXPECT_EQ(consumed(), 0) << "open reads nothing";
}

// The mask keeps minus signs out of the test names, where they are not allowed: -255 becomes
// 65281.
INSTANTIATE_TEST_SUITE_P(values, selectors, ::testing::ValuesIn(selector_cases),
                         [](const auto &test) { return "sel" + std::to_string(test.param.ztype & 0xFFFF); });

TEST_F(stream, open_without_memory_changes_nothing_else) {
  openfile f({0x1F, 0x8B});
  zipstate = 0x41;
  wp = 7;
  allocseam::fail_at(1);
  EXPECT_EQ(unzopen(f.f(), VEKUNZ_GZIP), VEKUNZ_OPEN_NOMEM);
  EXPECT_EQ(lzerror, LZ_E_NOMEM);
  EXPECT_EQ(zip_inp_port, nullptr) << "the input is not attached";
  EXPECT_EQ(zipstate, 0x41);
  EXPECT_EQ(wp, 7u);
  EXPECT_EQ(slide, nullptr);
  zipstate = 0;
}

TEST_F(stream, a_second_alloc_keeps_the_window) {
  ASSERT_EQ(unzalloc(), 0);
  uch *w = slide;
  EXPECT_EQ(allocseam::calls(), 1u);
  EXPECT_EQ(unzalloc(), 0);
  EXPECT_EQ(slide, w);
  EXPECT_EQ(allocseam::calls(), 1u) << "nothing new is allocated";
  unzfree();
}

TEST_F(stream, alloc_failure_leaves_no_window) {
  allocseam::fail_at(1);
  EXPECT_EQ(unzalloc(), 1);
  EXPECT_EQ(slide, nullptr);
  // Only one allocation was set to fail, so a second try succeeds and shows that the failure left
  // nothing in the way.
  EXPECT_EQ(unzalloc(), 0);
  unzfree();
}

TEST_F(stream, a_new_window_is_cleared) {
  for (int round = 0; round < 2; round++) { // the seam hands out dirty blocks
    ASSERT_EQ(unzalloc(), 0);
    for (unsigned i = 0; i < WBUF; i++)
      ASSERT_EQ(slide[i], 0) << "at " << i;
    std::memset(slide, 0x5A, WBUF);
    unzfree();
  }
}

TEST_F(stream, free_with_nothing_allocated_does_nothing) {
  unzfree();
  unzfree();
  expect_released();
}

TEST_F(stream, unzfree_releases_the_window_only) {
  ASSERT_EQ(unzalloc(), 0);
  zipstate = 0x41;
  ASSERT_EQ(allocseam::live_blocks(), 1u);
  unzfree();
  EXPECT_EQ(allocseam::live_blocks(), 0u);
  EXPECT_EQ(slide, nullptr);
  EXPECT_EQ(zipstate, 0x41) << "the flags are not unzfree's";
  zipstate = 0;
}

// Reads of stored data that start at a given window position: deliveries at the wraps and at the end.
struct wrap_case {
  unsigned startwp;
  size_t produce;
  unsigned endwp;
};

const wrap_case wrap_cases[] = {
    {WBUF - 8, 20, WSIZE + 12},
    {WSIZE, WROOM, WSIZE},
    {WSIZE, 100000, WSIZE + 100000 - WROOM},
    {WBUF - 1, 1, WSIZE},
    {WBUF - 1, 2, WSIZE + 1},
    {WSIZE, 65535, WSIZE + 65535 - WROOM},
    {WSIZE + 100, 3 * WROOM - 7, WSIZE + 93},
    {WSIZE + WROOM / 2, WROOM, WSIZE + WROOM / 2},
};

class wraps : public stream, public ::testing::WithParamInterface<wrap_case> {};

TEST_P(wraps, every_byte_is_delivered_once_in_order) {
  const wrap_case &c = GetParam();
  bytes d = random_bytes(c.produce, static_cast<uint32_t>(c.startwp + 1));
  open(gzip_stored(d));
  wp = c.startwp;
  outpos = c.startwp;
  bytes got;
  ASSERT_EQ(read(got, static_cast<unsigned>(c.produce)), static_cast<int>(c.produce));
  EXPECT_TRUE(got == d);
  EXPECT_EQ(wp, c.endwp);
  EXPECT_EQ(outpos, c.endwp);
  EXPECT_EQ(outsiz, c.produce);
  EXPECT_EQ(getcrc(), crc_of(d)) << "the CRC covers the bytes in order";
  size_t history = c.produce < WSIZE ? c.produce : WSIZE;
  for (size_t k = 1; k <= history; k++)
    ASSERT_EQ(slide[wp - k], d[c.produce - k]) << k << " back";
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
}

INSTANTIATE_TEST_SUITE_P(positions, wraps, ::testing::ValuesIn(wrap_cases), [](const auto &test) {
  return "wp" + std::to_string(test.param.startwp) + "_n" + std::to_string(test.param.produce);
});

// The stored-block set-up with bits left in the buffer: the rest of a byte is dropped and whole bytes are
// the first bytes of LEN and NLEN.
class stored_setup : public stream, public ::testing::WithParamInterface<unsigned> {};

TEST_P(stored_setup, buffered_whole_bytes_begin_len) {
  const unsigned k = GetParam();
  const bytes data = {'s', 't', 'o', 'r', 'e', 'd'};
  bytes full = {6, 0, 0xF9, 0xFF}; // LEN 6, NLEN
  full.insert(full.end(), data.begin(), data.end());
  // With 13 bits buffered, whole is 1 and part is 5: the file starts at the second byte of LEN,
  // and the buffer holds 5 old bits below the byte 6, so b is 0x15 | 6 << 5 = 0xD5.
  const unsigned whole = k / 8, part = k % 8;
  open_stored_block(bytes(full.begin() + whole, full.end()));
  // The old bits are not all 0, so a set-up that failed to drop them would read a wrong LEN.
  ulg b = 0x55u & ((1u << part) - 1); // the unread rest of the header's byte
  for (unsigned i = 0; i < whole; i++)
    b |= static_cast<ulg>(full[i]) << (part + 8 * i);
  bb = b;
  bk = k;
  bytes got;
  EXPECT_EQ(read(got, 100), 6);
  EXPECT_EQ(got, data);
  EXPECT_EQ(bb, 0u);
  EXPECT_EQ(bk, 0u);
  // The bytes that were already in the bit buffer must not be taken from the file a second time.
  EXPECT_EQ(consumed(), static_cast<long>(full.size() - whole));
}

// From an empty buffer up to 23 bits, which is 7 old bits and both bytes of LEN.
INSTANTIATE_TEST_SUITE_P(bits, stored_setup, ::testing::Values(0u, 3u, 5u, 7u, 8u, 13u, 15u, 16u, 21u, 23u),
                         [](const auto &test) { return "bk" + std::to_string(test.param); });

// The states of the stored-block table are the library's.
static_assert(SB_HDRDONE == ZS_HDRDONE && SB_LASTBLK == ZS_LASTBLK && SB_STORED == ZS_STORED &&
                  SB_BLKINIT == ZS_BLKINIT,
              "the stored-block table's states");

// Every stored block of the table from inside, from the first block's header or, where the row says, from a stored
// block's header read with bits after it in the bit buffer: each read's result and the state it leaves, the bytes
// delivered, a failure's code, which every later read repeats, and the close.
class stored_blocks : public stream, public ::testing::WithParamInterface<stored_case> {};

TEST_P(stored_blocks, read_by_read) {
  const stored_case &c = GetParam();
  bytes file = c.raw;
  if (c.end != CUT) { // the gzip trailer, which the close verifies
    const uint32_t crc = crc_of(c.data), size = static_cast<uint32_t>(c.data.size());
    for (uint32_t field : {crc, size})
      for (int i = 0; i < 4; i++)
        file.push_back(static_cast<unsigned char>(field >> 8 * i));
  }
  if (c.buffered == FIRST_HEADER) {
    open_block(file, ZS_HDRDONE);
  } else {
    const unsigned whole = static_cast<unsigned>(c.buffered) / 8; // the bytes after the header's in the bit buffer
    open_block(bytes(file.begin() + 1 + whole, file.end()), ZS_HDRDONE | (c.raw[0] & 1 ? ZS_LASTBLK : 0) | ZS_STORED);
    if (c.buffered) {
      ulg b = c.raw[0] >> 3;
      for (unsigned i = 0; i < whole; i++)
        b |= static_cast<ulg>(c.raw[1 + i]) << (5 + 8 * i);
      bb = b;
      bk = static_cast<unsigned>(c.buffered);
    }
  }
  bytes got;
  int r;
  bool failed_reading = true; // the failure, if any, was a read's, not the decoder's alone
  if (c.reads.empty()) {
    while ((r = read(got, 4096)) == 4096) {
    }
  }
  for (size_t i = 0; i < c.reads.size(); i++) {
    const stored_read &s = c.reads[i];
    SCOPED_TRACE("read " + std::to_string(i) + " of " + std::to_string(s.request));
    if (s.via == READ) {
      r = read(got, s.request);
    } else {
      outbuf = sink_;
      r = inflate_stored(s.request);
      if (r > 0)
        got.insert(got.end(), sink_, sink_ + r);
    }
    failed_reading = s.via == READ;
    EXPECT_EQ(r, s.result);
    EXPECT_EQ(zipstate, s.state);
    if (s.consumed >= 0) {
      EXPECT_EQ(consumed(), s.consumed);
    }
    if (s.bits >= 0) {
      EXPECT_EQ(bk, static_cast<unsigned>(s.bits));
      EXPECT_EQ(bb >> bk, 0u) << "the bits above bk are 0";
    }
  }
  if (c.end == WHOLE) {
    EXPECT_EQ(outsiz, got.size());
    EXPECT_TRUE(got == c.data) << got.size() << " bytes of " << c.data.size();
    EXPECT_EQ(lzerror, LZ_E_UNINIT);
    EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
    return;
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(lzerror, LZ_E_DATA);
  // A failed read may have delivered bytes before the fault into its buffer (counted), not returned them.
  EXPECT_LE(got.size(), outsiz);
  EXPECT_LE(outsiz, c.data.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), c.data.begin())) << "only bytes before the fault are delivered";
  if (failed_reading) {
    EXPECT_EQ(read(got, 4096), -1);
    EXPECT_EQ(lzerror, LZ_E_DATA);
    EXPECT_EQ(read(got, 0), -1);
    EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_FAILED);
    EXPECT_EQ(lzerror, LZ_E_DATA);
    expect_released();
  }
}

INSTANTIATE_TEST_SUITE_P(cases, stored_blocks, ::testing::ValuesIn(stored_cases()),
                         [](const auto &test) { return test.param.name; });

// The codes of the table are the library's.
static_assert(HC_NONE == LZ_E_UNINIT && HC_MAGIC == LZ_E_MAGIC && HC_METHOD == LZ_E_METHOD && HC_HDREOF == LZ_E_HDREOF,
              "the header table's codes");

// Every header of the table from inside: the code each read records, where it stops in the file, and whether the
// header counts as read.
class headers : public stream, public ::testing::WithParamInterface<header_case> {};

TEST_P(headers, record_their_code) {
  const header_case &c = GetParam();
  open(c.file, c.ztype);
  bytes got;
  EXPECT_EQ(read(got, 4096), c.lib.read);
  EXPECT_EQ(lzerror, c.lib.code);
  if (c.lib.consumed >= 0) {
    EXPECT_EQ(consumed(), c.lib.consumed);
  }
  EXPECT_EQ((zipstate & ZS_HDRDONE) != 0, c.lib.close != VEKUNZ_CLOSE_FAILED);
  EXPECT_EQ(unzclose(), c.lib.close);
  if (c.lib.close == VEKUNZ_CLOSE_FAILED) {
    EXPECT_EQ(lzerror, LZ_E_UNINIT);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, headers, ::testing::ValuesIn(header_cases()),
                         [](const auto &test) { return test.param.name; });

TEST_F(stream, a_failed_header_is_retried_where_it_stopped) {
  bytes d = text_data(50);
  open(with({0x50, 0x4B, 0x05, 0x06}, gzip_stored(d)));
  bytes got;
  EXPECT_EQ(read(got, 100), -1);
  EXPECT_EQ(lzerror, LZ_E_MAGIC);
  EXPECT_EQ(read(got, 100), 50);
  EXPECT_EQ(ziptype, ZT_GZIP);
  EXPECT_EQ(got, d);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
}

TEST_F(stream, detection_stores_the_container) {
  open(gzip_stored({'x'}));
  bytes got;
  // A read of 0 bytes is enough to have the header parsed, and the fields can be looked at before
  // any data is delivered.
  EXPECT_EQ(read(got, 0), 0);
  EXPECT_EQ(ziptype, ZT_GZIP);
  EXPECT_EQ(zmethod, 8);
  unzdetach();
  open(with(zip_member(descriptor::none, {'x'}), zip_central_stub()));
  EXPECT_EQ(read(got, 0), 0);
  EXPECT_EQ(ziptype, ZT_ZIP);
  EXPECT_EQ(crc32val, crc_of({'x'}));
  // One byte cannot be deflated into one byte, so this 1 is the size of the original data and not
  // of the compressed data.
  EXPECT_EQ(srcsize, 1u);
}

// A method other than 8 passes the header and fails every read; the final block is never reached.
class other_method : public stream, public ::testing::WithParamInterface<bool> {};

TEST_P(other_method, fails_every_read) {
  bytes d = text_data(40);
  if (GetParam())
    open(with(zip_local(d, crc_of(d), 40, 0, 0), zip_central_stub()));
  else
    open(flipped(gzip_stored(d), 2, 8 ^ 9)); // CM 9
  bytes got;
  EXPECT_EQ(read(got, 100), -1);
  EXPECT_EQ(lzerror, LZ_E_METHOD);
  EXPECT_TRUE(zipstate & ZS_HDRDONE);
  EXPECT_EQ(read(got, 0), -1);
  EXPECT_EQ(lzerror, LZ_E_METHOD);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_MORE);
  EXPECT_EQ(lzerror, LZ_E_MORE);
}

INSTANTIATE_TEST_SUITE_P(containers, other_method, ::testing::Bool(),
                         [](const auto &test) { return test.param ? "zip_method_0" : "gzip_cm_9"; });

class closes : public stream, public ::testing::WithParamInterface<close_case> {};

TEST_P(closes, give_result_and_code) {
  const close_case &c = GetParam();
  open(c.make());
  bytes got;
  if (c.readlen == READ_ALL) {
    int r;
    while ((r = read(got, 4096)) == 4096) {
    }
  } else if (c.readlen != NO_READ) {
    EXPECT_EQ(read(got, static_cast<unsigned>(c.readlen)), c.readlen);
  }
  EXPECT_EQ(unzclose(), c.result);
  EXPECT_EQ(lzerror, c.code);
  expect_released();
  EXPECT_EQ(read(got, 10), -1) << "no stream after a close";
  EXPECT_EQ(lzerror, LZ_E_UNINIT);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_FAILED);
}

INSTANTIATE_TEST_SUITE_P(cases, closes, ::testing::ValuesIn(close_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// 0x08074B50 is also the optional signature in front of a zip data descriptor. Data with this very
// CRC-32 makes the two hard to tell apart, so the fixture is checked to really have it.
TEST(crc_forcing, gives_the_signature) { EXPECT_EQ(crc_of(crc_is_signature_data()), 0x08074B50u); }

// A failure inside the data: every later read fails the same way, and the close reports it.
struct stuck_case {
  const char *name;
  bytes (*make)();
  unsigned chunk;
  size_t good; // bytes delivered before the failure
  int close;
  int closecode;
};

// A gzip header and raw DEFLATE data, no trailer: the file ends with the data.
bytes gzip_head_raw(const bytes &raw) { return with(gzip_start(0), raw); }

// The file keeps half of 200 fixed symbols, so it ends amid the data and the end-of-block code
// never comes.
bytes truncated_fixed() {
  bitwriter w;
  w.put(1, 1);
  w.put(1, 2);
  for (int i = 0; i < 200; i++)
    put_fixed_symbol(w, 'a' + i % 26);
  bytes raw = w.finish();
  raw.resize(raw.size() / 2);
  return gzip_head_raw(raw);
}

const stuck_case stuck_cases[] = {
    {"btype_3", [] { return gzip_head_raw({0x07}); }, 100, 0, VEKUNZ_CLOSE_FAILED, LZ_E_DATA},
    {"btype_3_not_final", [] { return gzip_head_raw({0x06}); }, 100, 0, VEKUNZ_CLOSE_MORE, LZ_E_MORE},
    {"no_data_after_header",
     [] {
       bytes g = gzip_start(0);
       return g;
     },
     100, 0, VEKUNZ_CLOSE_FAILED, LZ_E_DATA},
    {"stored_cut_in_nlen",
     [] {
       return gzip_start(0, {0x01, 0, 0});
     },
     100, 0, VEKUNZ_CLOSE_FAILED, LZ_E_DATA},
    {"stored_final_cut_in_data",
     [] {
       return gzip_start(0, {0x01, 10, 0, 0xF5, 0xFF, 'a', 'b', 'c', 'd'});
     },
     3, 3, VEKUNZ_CLOSE_FAILED, LZ_E_DATA},
    {"stored_not_final_cut_in_data",
     [] {
       return gzip_start(0, {0x00, 10, 0, 0xF5, 0xFF, 'a', 'b', 'c', 'd'});
     },
     1, 4, VEKUNZ_CLOSE_MORE, LZ_E_MORE},
    {"stored_ends_before_next_block",
     [] {
       return gzip_start(0, {0x00, 2, 0, 0xFD, 0xFF, 'a', 'b'});
     },
     1, 2, VEKUNZ_CLOSE_FAILED, LZ_E_DATA},
    {"fixed_cut", truncated_fixed, 7, 0, VEKUNZ_CLOSE_FAILED, LZ_E_DATA},
};

class stuck : public stream, public ::testing::WithParamInterface<stuck_case> {};

TEST_P(stuck, later_reads_fail_and_close_releases) {
  const stuck_case &c = GetParam();
  open(c.make());
  bytes got;
  int r;
  // The limit on the size ends the loop if reads keep succeeding, and the assertion after it then
  // fails instead of the test hanging.
  while ((r = read(got, c.chunk)) == static_cast<int>(c.chunk) && got.size() < 100000) {
  }
  ASSERT_EQ(r, -1) << "reads went on";
  const int code = lzerror;
  EXPECT_EQ(code, LZ_E_DATA);
  // A good of 0 leaves the count unchecked, which fixed_cut relies on, because some of its reads
  // may succeed before the cut.
  if (c.good) {
    EXPECT_EQ(got.size(), c.good);
  }
  EXPECT_EQ(read(got, c.chunk), -1);
  EXPECT_EQ(lzerror, code);
  EXPECT_EQ(read(got, 0), -1);
  EXPECT_EQ(unzclose(), c.close);
  EXPECT_EQ(lzerror, c.closecode);
  expect_released();
}

INSTANTIATE_TEST_SUITE_P(cases, stuck, ::testing::ValuesIn(stuck_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(stream, truncated_data_never_yields_bytes_the_file_lacks) {
  bytes raw = stored_raw(text_data(40), 16);
  for (size_t cut = 0; cut < raw.size(); cut++) {
    open(gzip_head_raw(bytes(raw.begin(), raw.begin() + static_cast<long>(cut))));
    bytes got;
    int r;
    while ((r = read(got, 3)) == 3) {
    }
    EXPECT_EQ(r, -1) << "cut " << cut;
    EXPECT_LE(got.size(), cut) << "cut " << cut;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), text_data(40).begin())) << "cut " << cut;
    EXPECT_NE(unzclose(), VEKUNZ_CLOSE_OK);
    expect_released();
  }
}

// The host releases the window while a stream is open, wherever the stream stands: the stream ends
// there. Every later read fails, also of 0 bytes, and so does the close, with or without a new window.
struct freed_case {
  const char *name;
  bytes (*make)();
  long before;   // bytes asked for in one read before, or NO_READ
  int delivered; // by that read
  bool realloc;  // the host allocates again before the next read
};

// The lengths choose where the stream stands. Asking for 1000 of 1000 bytes delivers everything
// but leaves the stored block open, since its end is noticed only when a further byte is wanted;
// asking for 2000 goes past the end.
const freed_case freed_cases[] = {
    {"before_the_header", [] { return gzip_stored(text_data(500)); }, NO_READ, 0, false},
    {"before_the_header_realloc", [] { return gzip_stored(text_data(500)); }, NO_READ, 0, true},
    {"header_read", [] { return gzip_stored(text_data(500)); }, 0, 0, true},
    {"stored", [] { return gzip_stored(text_data(1000)); }, 10, 10, false},
    {"stored_realloc", [] { return gzip_stored(text_data(1000)); }, 10, 10, true},
    {"stored_finished_realloc", [] { return gzip_stored(text_data(1000)); }, 1000, 1000, true},
    {"stored_ended", [] { return gzip_stored(text_data(1000)); }, 2000, 1000, false},
    {"stored_ended_realloc", [] { return gzip_stored(text_data(1000)); }, 2000, 1000, true},
    {"dynamic_midblock", [] { return gzip_of(text_data(400000), 6); }, 100, 100, false},
    {"dynamic_midblock_realloc", [] { return gzip_of(text_data(400000), 6); }, 100, 100, true},
    {"zip_ended_realloc", [] { return with(zip_member(descriptor::none, text_data(300)), zip_central_stub()); }, 400,
     300, true},
};

class freed : public stream, public ::testing::WithParamInterface<freed_case> {};

TEST_P(freed, ends_the_stream_and_reads_fail_instead_of_touching_released_memory) {
  const freed_case &c = GetParam();
  open(c.make());
  bytes got;
  if (c.before != NO_READ) {
    ASSERT_EQ(read(got, static_cast<unsigned>(c.before)), c.delivered);
  }
  unzfree();
  EXPECT_EQ(allocseam::live_blocks(), 0u) << "the window released";
  EXPECT_EQ(zip_inp_port, nullptr) << "the stream has ended";
  if (c.realloc) {
    ASSERT_EQ(unzalloc(), 0);
  }
  const long pos = in_->pos();
  EXPECT_EQ(read(got, 100), -1);
  EXPECT_EQ(lzerror, LZ_E_UNINIT);
  EXPECT_EQ(read(got, 100), -1);
  EXPECT_EQ(read(got, 0), -1);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_FAILED);
  EXPECT_EQ(lzerror, LZ_E_UNINIT);
  EXPECT_EQ(in_->pos(), pos) << "nothing more is read from the file";
  expect_released();
}

INSTANTIATE_TEST_SUITE_P(cases, freed, ::testing::ValuesIn(freed_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(stream, a_match_before_the_first_byte_copies_zeros) {
  bytes want(258, 0);
  want.push_back('Z');
  open(gzip_wrap(fixed_match_before_start(), crc_of(want), 259));
  bytes got;
  EXPECT_EQ(read(got, 1000), 259);
  EXPECT_EQ(got, want);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
}

// The black-box fixture of a stored block after a dynamic block with a 1-bit end-of-block code: its end
// leaves at least one whole byte in the bit buffer, and for some alignments a whole byte of LEN after the
// next block's header.
TEST_F(stream, a_short_end_of_block_leaves_whole_bytes_buffered) {
  unsigned most = 0;
  for (unsigned p = 0; p < 8; p++) {
    bytes text(p, 'a');
    text.push_back('i');
    bitwriter w;
    put_short_eob_dynamic(w, false, text);
    put_stored(w, true, 0, 0xFFFF, {});
    open(with(gzip_start(0), w.finish()));
    bytes got;
    ASSERT_EQ(read(got, static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(bl, 9);
    unsigned n, d;
    ASSERT_EQ(decodesymbol(n, d), SYMBOL_END) << "the end of the block";
    EXPECT_GE(bk, 8u);
    most = std::max(most, bk);
    unzdetach();
  }
  EXPECT_GE(most, 3u + 8u) << "no alignment leaves a whole byte after the stored block's header";
}

TEST_F(stream, an_oversized_request_fails_and_changes_nothing) {
  bytes d = text_data(3000);
  open(gzip_stored(d, 1000));
  bytes got;
  char small[4];
  for (unsigned len : {0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(unzread(small, len), -1);
    EXPECT_EQ(lzerror, LZ_E_INTERNAL);
    EXPECT_EQ(zipstate, 0);
    EXPECT_EQ(consumed(), 0);
  }
  EXPECT_EQ(read(got, 1500), 1500);
  const uch state = zipstate;
  const long pos = consumed();
  EXPECT_EQ(unzread(small, 0x80000000u), -1);
  EXPECT_EQ(zipstate, state);
  EXPECT_EQ(consumed(), pos);
  EXPECT_EQ(read(got, static_cast<unsigned>(INT_MAX) / 1024), 1500) << "reads go on";
  EXPECT_EQ(got, d);
  EXPECT_EQ(unzclose(), VEKUNZ_CLOSE_OK);
}

// The library interface over the stream reader: what it holds and what it leaves alone.
TEST_F(stream, interface_open_without_memory_holds_the_file_until_close) {
  tempfile t(gzip_stored({'x'}));
  const int fds = open_fds();
  allocseam::fail_at(1);
  EXPECT_EQ(VekUnzOpen(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_NOMEM);
  EXPECT_EQ(lzerror, LZ_E_NOMEM);
  EXPECT_EQ(open_fds(), fds + 1);
  EXPECT_EQ(VekUnzClose(), VEKUNZ_CLOSE_FAILED);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(VekUnzClose(), VEKUNZ_CLOSE_OK);
}

TEST_F(stream, interface_failed_open_and_alloc_leave_the_code) {
  lzerror = LZ_E_SIZE;
  EXPECT_EQ(VekUnzOpen("/nonexistent/vekunz-test", VEKUNZ_DETECT), VEKUNZ_OPEN_FAILED);
  EXPECT_EQ(VekUnzOpen(nullptr, VEKUNZ_DETECT), VEKUNZ_OPEN_FAILED);
  EXPECT_EQ(lzerror, LZ_E_SIZE);
  EXPECT_EQ(VekUnzAlloc(), 0);
  EXPECT_EQ(lzerror, LZ_E_SIZE);
  VekUnzFree();
  EXPECT_EQ(VekUnzClose(), VEKUNZ_CLOSE_OK);
}

TEST_F(stream, interface_open_while_held_releases_the_earlier_stream) {
  tempfile a(gzip_of(text_data(100000), 6)), b(gzip_stored(text_data(700)));
  const int fds = open_fds();
  ASSERT_EQ(VekUnzOpen(a.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  char buf[700];
  ASSERT_EQ(VekUnzRead(buf, 100), 100);
  ASSERT_NE(zipstate & ZS_BLKINIT, 0) << "the first stream is inside a block";
  ASSERT_EQ(VekUnzOpen(b.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  EXPECT_EQ(allocseam::live_blocks(), 1u) << "only the new window";
  EXPECT_EQ(open_fds(), fds + 1);
  EXPECT_EQ(VekUnzRead(buf, 700), 700);
  EXPECT_EQ(bytes(buf, buf + 700), text_data(700));
  EXPECT_EQ(VekUnzClose(), VEKUNZ_CLOSE_OK);
  EXPECT_EQ(open_fds(), fds);
}

} // namespace
