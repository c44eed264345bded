// test_extended.cpp - the extended library's contract, through its public header: each result of each function,
// the bytes a failed read hands over against zlib's, what follows a member, the header's fields, and the input
// from a descriptor, a pipe and a read function.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include "fixtures.h"
#include "headercases.h"
#include "vekunzx.h"

namespace {

// ---- Reading a stream, and what zlib makes of the same bytes.

// What the reads of one member give: the bytes, the last read's result, VekUnzXError and its text then.
struct xresult {
  bytes data;
  int last = 0;
  int error = 0;
  std::string message;
};

// Reads the open member in reads of chunk bytes until one returns 0 or -1 (a short read is not the end).
xresult read_member(uint32_t chunk) {
  xresult r;
  bytes buf(chunk);
  for (;;) {
    int n = VekUnzXRead(buf.data(), chunk);
    if (n > 0) {
      EXPECT_LE(static_cast<uint32_t>(n), chunk);
    }
    if (n <= 0) {
      r.last = n;
      break;
    }
    r.data.insert(r.data.end(), buf.begin(), buf.begin() + n);
  }
  r.error = VekUnzXError();
  r.message = VekUnzXMessage();
  return r;
}

bytes prefix(const bytes &b, size_t n) {
  return bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

// A gzip member with a bare ten-byte header, so that its DEFLATE data starts at byte 10.
constexpr size_t GZ_HEAD = 10;
bytes gzip_bare(const bytes &raw, uint32_t crc, uint32_t isize) { return gzip_file(gzip_fields{}, raw, crc, isize); }

// The read sizes that every fault is read with: a byte, a few, the window's kind of read, and one decoded straight
// into the buffer.
const std::vector<uint32_t> read_sizes = {1, 7, 4096, 65536, 1u << 20};

// ---- The opens.

struct open_case {
  std::string name;
  int (*open)();
  int result;
  int error_number; // errno and VEKUNZX_INFO_ERRNO after it, where it is not 0
};

std::vector<open_case> open_cases() {
  return {
      {"path_null", [] { return VekUnzXOpen(nullptr, VEKUNZX_DETECT, 0); }, VEKUNZX_E_ARGUMENT, 0},
      {"path_selector_3", [] { return VekUnzXOpen("/dev/null", 3, 0); }, VEKUNZX_E_ARGUMENT, 0},
      {"path_selector_0x102", [] { return VekUnzXOpen("/dev/null", 0x102, 0); }, VEKUNZX_E_ARGUMENT, 0},
      {"path_flags_2", [] { return VekUnzXOpen("/dev/null", VEKUNZX_DETECT, 2); }, VEKUNZX_E_ARGUMENT, 0},
      {"path_missing", [] { return VekUnzXOpen("/nonexistent/file.gz", VEKUNZX_DETECT, 0); }, VEKUNZX_E_OPEN, ENOENT},
      {"path_directory", [] { return VekUnzXOpen("/", VEKUNZX_DETECT, 0); }, VEKUNZX_E_OPEN, EISDIR},
      {"path_opened", [] { return VekUnzXOpen("/dev/null", VEKUNZX_GZIP, VEKUNZX_COPY); }, VEKUNZX_OK, 0},
      {"fd_negative", [] { return VekUnzXOpenFd(-1, VEKUNZX_DETECT, 0); }, VEKUNZX_E_ARGUMENT, 0},
      {"fd_flags_3", [] { return VekUnzXOpenFd(0, VEKUNZX_DETECT, 3); }, VEKUNZX_E_ARGUMENT, 0},
      {"fd_opened", [] { return VekUnzXOpenFd(0, VEKUNZX_ZIP, 0); }, VEKUNZX_OK, 0},
      {"reader_null", [] { return VekUnzXOpenRead(nullptr, nullptr, VEKUNZX_DETECT, 0); }, VEKUNZX_E_ARGUMENT, 0},
      {"reader_selector_minus_1",
       [] { return VekUnzXOpenRead([](void *, void *, uint32_t) -> int32_t { return 0; }, nullptr, -1, 0); },
       VEKUNZX_E_ARGUMENT, 0},
      {"reader_opened",
       [] { return VekUnzXOpenRead([](void *, void *, uint32_t) -> int32_t { return 0; }, nullptr, 0, 0); }, VEKUNZX_OK,
       0},
  };
}

class opens : public ::testing::TestWithParam<open_case> {};

TEST_P(opens, give_their_result_and_error) {
  const open_case &c = GetParam();
  errno = 0;
  EXPECT_EQ(c.open(), c.result);
  int e = errno;
  EXPECT_EQ(VekUnzXError(), c.result);
  if (c.error_number) {
    EXPECT_EQ(e, c.error_number);
    EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_ERRNO), c.error_number);
    EXPECT_NE(std::string(VekUnzXMessage()).find(std::strerror(c.error_number)), std::string::npos);
  }
  // After a failure no stream is open: a read says so. A stream opened and never read is unfinished.
  char b;
  if (c.result != VEKUNZX_OK) {
    EXPECT_EQ(VekUnzXRead(&b, 1), -1);
    EXPECT_EQ(VekUnzXError(), VEKUNZX_E_NOSTREAM);
  }
  EXPECT_EQ(VekUnzXClose(), c.result == VEKUNZX_OK ? VEKUNZX_E_UNFINISHED : VEKUNZX_OK);
}

INSTANTIATE_TEST_SUITE_P(cases, opens, ::testing::ValuesIn(open_cases()),
                         [](const auto &test) { return test.param.name; });

TEST(calls, without_a_stream) {
  ASSERT_EQ(VekUnzXClose(), VEKUNZX_OK);
  char b;
  int64_t at = 7;
  EXPECT_EQ(VekUnzXRead(&b, 1), -1);
  EXPECT_EQ(VekUnzXError(), VEKUNZX_E_NOSTREAM);
  EXPECT_STREQ(VekUnzXMessage(), "no stream is open");
  EXPECT_EQ(VekUnzXHeader(), -1);
  EXPECT_EQ(VekUnzXNext(&at), -1);
  EXPECT_EQ(at, 7) << "nothing is written";
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
}

// ---- The headers: the library's refusal and its text, as vekunzcat prints it, for every row of the table.

class headers : public ::testing::TestWithParam<header_case> {};

TEST_P(headers, refused_with_the_reason_vekunzcat_prints) {
  const header_case &c = GetParam();
  tempfile t(c.file);
  ASSERT_EQ(VekUnzXOpen(t.path(), c.ztype, 0), VEKUNZX_OK);
  if (c.cat.refusal.empty()) {
    EXPECT_EQ(VekUnzXHeader(), 0);
    xresult r = read_member(4096);
    EXPECT_EQ(r.last, 0) << r.message;
    EXPECT_EQ(r.data, hc_data());
    EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
  } else {
    EXPECT_EQ(VekUnzXHeader(), -1);
    EXPECT_EQ(VekUnzXMessage(), c.cat.refusal);
    int code = VekUnzXError();
    EXPECT_GE(code, VEKUNZX_E_EMPTY);
    EXPECT_LE(code, VEKUNZX_E_METHOD);
    char b[16];
    EXPECT_EQ(VekUnzXRead(b, sizeof b), -1) << "a refused header fails the stream";
    EXPECT_EQ(VekUnzXError(), code);
    EXPECT_EQ(VekUnzXClose(), code);
  }
}

// The rows of the selectors that vekunzcat has options for: the extended interface takes no other.
std::vector<header_case> selectable_cases() {
  std::vector<header_case> v;
  for (const header_case &c : header_cases())
    if (c.cat.applies)
      v.push_back(c);
  return v;
}

INSTANTIATE_TEST_SUITE_P(cases, headers, ::testing::ValuesIn(selectable_cases()),
                         [](const auto &test) { return test.param.name; });

// ---- The faults: every byte before one, at every read size, and its reason.

struct fault_case {
  std::string name;
  bytes file;
  bytes before; // the bytes the reads must give: what zlib decodes of the same data
  int error;
};

// DEFLATE data: a fixed block of the given literals, not final, then the bits of a block header that w continues.
bitwriter fixed_literals(const std::string &text) {
  bitwriter w;
  w.put(0, 1); // BFINAL: not the last
  w.put(1, 2); // BTYPE 01, fixed
  for (char c : text)
    put_fixed_symbol(w, static_cast<unsigned char>(c));
  put_fixed_symbol(w, 256);
  return w;
}

std::vector<fault_case> fault_cases() {
  const bytes d = text_data(300000);
  const bytes raw = deflate_raw(d, 6);
  const bytes whole = gzip_bare(raw, crc_of(d), static_cast<uint32_t>(d.size()));
  std::vector<fault_case> v;
  // Cut short: inside the data, before its last byte, in the trailer.
  for (size_t cut : {size_t{11}, size_t{5000}, whole.size() / 2, whole.size() - 9, whole.size() - 8, whole.size() - 1})
    v.push_back({"cut_at_" + std::to_string(cut), prefix(whole, cut),
                 cut > GZ_HEAD ? zlib_decodes(prefix(raw, cut - GZ_HEAD)) : bytes{}, VEKUNZX_E_TRUNCATED});
  v.push_back({"crc_differs", flipped(whole, -8, 1), d, VEKUNZX_E_CRC});
  v.push_back({"length_differs", flipped(whole, -4, 1), d, VEKUNZX_E_SIZE});
  const bytes stored = stored_raw(d);
  v.push_back({"stored_cut", prefix(gzip_bare(stored, crc_of(d), 300000), 100000),
               zlib_decodes(prefix(stored, 100000 - GZ_HEAD)), VEKUNZX_E_TRUNCATED});

  bitwriter b = fixed_literals("abc");
  b.put(1, 1); // BFINAL
  b.put(3, 2); // BTYPE 11, reserved
  v.push_back({"block_type_3", gzip_bare(b.finish(), 0, 3), {'a', 'b', 'c'}, VEKUNZX_E_BLOCK});

  bitwriter s = fixed_literals("abc");
  put_stored(s, true, 2, 2, {'x', 'y'}); // NLEN not LEN's complement
  v.push_back({"stored_length", gzip_bare(s.finish(), 0, 5), {'a', 'b', 'c'}, VEKUNZX_E_STORED_LEN});

  bitwriter l = fixed_literals("abc");
  l.put(1, 1);  // BFINAL
  l.put(2, 2);  // BTYPE 10, dynamic
  l.put(30, 5); // HLIT 30: 287 literal/length codes, one more than there are
  l.put(0, 5);  // HDIST
  l.put(0, 4);  // HCLEN
  l.put(0, 32); // room for the counts' reader to look ahead
  v.push_back({"dynamic_lengths", gzip_bare(l.finish(), 0, 3), {'a', 'b', 'c'}, VEKUNZX_E_LENGTHS});

  bitwriter c = fixed_literals("abc");
  c.put(1, 1); // BFINAL
  c.put(1, 2); // BTYPE 01, fixed
  put_fixed_symbol(c, 'd');
  put_fixed_symbol(c, 286); // a literal/length code that stands for nothing
  put_fixed_symbol(c, 256);
  v.push_back({"invalid_code", gzip_bare(c.finish(), 0, 4), {'a', 'b', 'c', 'd'}, VEKUNZX_E_CODE});

  // An invalid code after a long stretch of literals, which the fast loops decode before the exact step meets it.
  bitwriter f;
  f.put(1, 1); // BFINAL
  f.put(1, 2); // BTYPE 01, fixed
  const bytes lits = text_data(100000);
  for (unsigned char ch : lits)
    put_fixed_symbol(f, ch);
  put_fixed_symbol(f, 287); // a literal/length code that stands for nothing
  f.put(0, 32);             // room for the lookahead after it
  f.put(0, 32);
  v.push_back({"invalid_code_after_a_stretch", gzip_bare(f.finish(), 0, 0), lits, VEKUNZX_E_CODE});

  // Cut right after a length code: the distance code that the bits past the end make (11111, code 31) stands for
  // nothing, but what ends the data is the cut.
  bitwriter e;
  e.put(1, 1); // BFINAL
  e.put(1, 2); // BTYPE 01, fixed
  for (int j = 0; j < 6; j++)
    put_fixed_symbol(e, 200); // 9 bits each
  put_fixed_symbol(e, 257);   // length 3, 7 bits: 64 bits in all, ending on a byte
  bytes cutlength = e.finish();
  EXPECT_EQ(cutlength.size(), 8u);
  v.push_back(
      {"cut_before_a_distance", with(gzip_fixed_head(gzip_fields{}), cutlength), bytes(6, 200), VEKUNZX_E_TRUNCATED});

  // A member of many empty stored blocks, cut among them: each takes 5 bytes of input and gives nothing.
  const bytes r = random_bytes(200000);
  bytes flushed = gzip_bare(with_empty_stored_blocks(deflate_sync_flushed(r, 1000), 40000), crc_of(r), 200000);
  v.push_back({"cut_among_empty_stored_blocks", prefix(flushed, flushed.size() - 100000), r, VEKUNZX_E_TRUNCATED});

  zip_fields zf;
  zf.zip64 = zip64_sizes::in_field;
  v.push_back({"zip64_sizes", zip_file(zf, raw, crc_of(d), static_cast<uint32_t>(d.size())), d, VEKUNZX_E_ZIP64});
  zip_fields zd;
  zd.desc = descriptor::with_signature;
  v.push_back(
      {"zip_descriptor_crc_differs", flipped(zip_file(zd, raw, crc_of(d) ^ 1, 300000), 0, 0), d, VEKUNZX_E_CRC});
  return v;
}

class faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(faults, hand_over_every_byte_before_them_at_every_read_size) {
  const fault_case &c = GetParam();
  tempfile t(c.file);
  for (uint32_t size : read_sizes) {
    SCOPED_TRACE("reads of " + std::to_string(size));
    ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
    xresult r = read_member(size);
    EXPECT_EQ(r.last, -1);
    EXPECT_EQ(r.error, c.error) << r.message;
    EXPECT_EQ(r.data.size(), c.before.size());
    EXPECT_TRUE(r.data == c.before);
    EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_OUT), static_cast<int64_t>(c.before.size()));
    EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_VERIFIED), 0);
    char b;
    EXPECT_EQ(VekUnzXRead(&b, 1), -1) << "a failed stream fails every read";
    EXPECT_EQ(VekUnzXNext(nullptr), -1) << "nothing follows a member that did not verify";
    EXPECT_EQ(VekUnzXClose(), c.error);
    EXPECT_EQ(VekUnzXError(), c.error) << "the failure stays after the close";
  }
}

INSTANTIATE_TEST_SUITE_P(cases, faults, ::testing::ValuesIn(fault_cases()),
                         [](const auto &test) { return test.param.name; });

// A read function that fails with EIO from an offset on, every time, as a device that has gone away; or, with no such
// offset (SIZE_MAX), reaches the data's end.
struct failing_input {
  const bytes *data;
  size_t at;
  size_t failat;
  uint32_t most; // the most it gives a call
};

int32_t failing_read(void *ctx, void *buf, uint32_t len) {
  auto *in = static_cast<failing_input *>(ctx);
  if (in->at >= in->failat) {
    errno = EIO;
    return -1;
  }
  size_t n = std::min<size_t>({len, in->failat - in->at, in->data->size() - in->at, in->most});
  std::memcpy(buf, in->data->data() + in->at, n);
  in->at += n;
  return static_cast<int32_t>(n);
}

TEST(faults, every_cut_of_a_short_member_hands_over_what_zlib_decodes_of_it) {
  // Short codes near a cut: the lookahead of a lookup meets the input's end, and the symbol still decodes.
  const bytes d = text_data(3000);
  const bytes raw = deflate_raw(d, 6);
  const bytes whole = gzip_bare(raw, crc_of(d), static_cast<uint32_t>(d.size()));
  for (size_t cut = GZ_HEAD; cut < whole.size(); cut++) {
    const bytes before = zlib_decodes(prefix(raw, cut - GZ_HEAD));
    for (uint32_t size : {1u, 7u}) {
      failing_input in{&whole, 0, cut, 1u << 20};
      ASSERT_EQ(VekUnzXOpenRead(failing_read, &in, VEKUNZX_GZIP, 0), VEKUNZX_OK);
      xresult r = read_member(size);
      EXPECT_TRUE(r.data == before) << "cut at " << cut << ", reads of " << size << ": " << r.data.size()
                                    << " bytes, zlib " << before.size();
      VekUnzXClose();
    }
  }
}

TEST(faults, every_cut_hands_over_what_zlib_decodes_of_it) {
  const bytes d = with(text_data(100000), random_bytes(20000));
  for (int level : {1, 9}) {
    const bytes raw = deflate_raw(d, level);
    const bytes whole = gzip_bare(raw, crc_of(d), static_cast<uint32_t>(d.size()));
    tempfile t(whole);
    for (size_t cut = GZ_HEAD; cut < whole.size(); cut += whole.size() / 97) {
      const bytes before = zlib_decodes(prefix(raw, cut - GZ_HEAD));
      for (uint32_t size : {7u, 65536u, 1u << 20}) {
        failing_input in{&whole, 0, cut, 1u << 20};
        ASSERT_EQ(VekUnzXOpenRead(failing_read, &in, VEKUNZX_GZIP, 0), VEKUNZX_OK);
        xresult r = read_member(size);
        EXPECT_EQ(r.error, VEKUNZX_E_READ) << "level " << level << ", cut at " << cut << ", reads of " << size;
        EXPECT_TRUE(r.data == before) << "level " << level << ", cut at " << cut << ", reads of " << size << ": "
                                      << r.data.size() << " bytes, zlib " << before.size();
        VekUnzXClose();
      }
    }
  }
}

TEST(faults, texts_name_the_particulars) {
  const bytes d = text_data(1000);
  tempfile t(gzip_bare(deflate_raw(d), 0x12345678, 1000));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  read_member(4096);
  char want[128];
  std::snprintf(want, sizeof want, "CRC-32 mismatch: the data's is %08X, the container records 12345678", crc_of(d));
  EXPECT_STREQ(VekUnzXMessage(), want);
  VekUnzXClose();
  tempfile cut(prefix(gzip_of(d), 30));
  ASSERT_EQ(VekUnzXOpen(cut.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  read_member(4096);
  EXPECT_STREQ(VekUnzXMessage(), "the compressed data ends early: the file is truncated");
  VekUnzXClose();
}

TEST(readerror, hands_over_what_decodes_before_the_failed_read_at_every_read_size) {
  const bytes d = random_bytes(1 << 20);
  const bytes raw = deflate_raw(d, 6);
  const bytes file = gzip_bare(raw, crc_of(d), static_cast<uint32_t>(d.size()));
  const size_t failat = file.size() * 3 / 4 + 1;
  const bytes before = zlib_decodes(prefix(raw, failat - GZ_HEAD));
  for (uint32_t size : read_sizes) {
    for (uint32_t most : {1u, 4096u, 1u << 20}) {
      SCOPED_TRACE("reads of " + std::to_string(size) + ", input of at most " + std::to_string(most));
      failing_input in{&file, 0, failat, most};
      ASSERT_EQ(VekUnzXOpenRead(failing_read, &in, VEKUNZX_GZIP, 0), VEKUNZX_OK);
      xresult r = read_member(size);
      EXPECT_EQ(r.error, VEKUNZX_E_READ);
      EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_ERRNO), EIO);
      EXPECT_EQ(r.message, std::string("cannot read: ") + std::strerror(EIO));
      EXPECT_EQ(r.data.size(), before.size());
      EXPECT_TRUE(r.data == before);
      EXPECT_EQ(VekUnzXClose(), VEKUNZX_E_READ);
    }
  }
}

TEST(readerror, in_the_first_bytes_is_that_error) {
  const bytes file = gzip_of(text_data(100));
  for (size_t failat : {size_t{0}, size_t{1}, size_t{3}, size_t{9}}) {
    failing_input in{&file, 0, failat, 1};
    ASSERT_EQ(VekUnzXOpenRead(failing_read, &in, VEKUNZX_DETECT, 0), VEKUNZX_OK);
    EXPECT_EQ(VekUnzXHeader(), -1) << failat;
    EXPECT_EQ(VekUnzXError(), VEKUNZX_E_READ) << failat;
    VekUnzXClose();
  }
}

// ---- Reads that succeed.

TEST(reads, give_the_data_then_0_verified_then_0) {
  const bytes d = text_data(200000);
  tempfile t(gzip_of(d));
  for (uint32_t size : read_sizes) {
    ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
    xresult r = read_member(size);
    EXPECT_EQ(r.last, 0);
    EXPECT_EQ(r.error, VEKUNZX_OK);
    EXPECT_STREQ(VekUnzXMessage(), "");
    EXPECT_TRUE(r.data == d);
    EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_VERIFIED), 1);
    char b;
    EXPECT_EQ(VekUnzXRead(&b, 1), 0) << "the end is kept";
    EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
  }
}

TEST(reads, of_0_bytes_read_the_header_only) {
  tempfile t(hc_gzip(0x08));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  EXPECT_EQ(VekUnzXName(), nullptr) << "no header yet";
  EXPECT_EQ(VekUnzXRead(nullptr, 0), 0);
  EXPECT_STREQ(VekUnzXName(), "file.txt");
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_OUT), 0);
  EXPECT_EQ(read_member(100).data, hc_data());
  VekUnzXClose();
}

TEST(reads, above_2gib_are_refused_and_the_stream_goes_on) {
  tempfile t(gzip_of(text_data(1000)));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  char b[10];
  ASSERT_EQ(VekUnzXRead(b, 10), 10);
  EXPECT_EQ(VekUnzXRead(b, 0x80000000u), -1);
  EXPECT_EQ(VekUnzXError(), VEKUNZX_E_ARGUMENT);
  xresult r = read_member(100);
  const bytes d = text_data(1000);
  EXPECT_TRUE(r.data == bytes(d.begin() + 10, d.end()));
  EXPECT_EQ(r.last, 0);
  EXPECT_EQ(VekUnzXError(), VEKUNZX_OK);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
}

TEST(reads, a_match_before_the_first_byte_copies_zeros) {
  bytes raw = fixed_match_before_start();
  bytes want(258, 0);
  want.push_back('Z');
  tempfile t(gzip_bare(raw, crc_of(want), 259));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  xresult r = read_member(4096);
  EXPECT_EQ(r.data, want);
  EXPECT_EQ(r.last, 0);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
}

// ---- What follows a member.

struct next_case {
  std::string name;
  bytes file;
  std::vector<int> nexts;       // VekUnzXNext after each member, in turn
  std::vector<int64_t> offsets; // and its offset
  bytes data;                   // every member's bytes
};

std::vector<next_case> next_cases() {
  const bytes a = text_data(5000), b = random_bytes(3000), c = {'c'};
  const bytes ga = gzip_of(a), gb = gzip_of(b), gc = gzip_stored(c);
  const int64_t la = static_cast<int64_t>(ga.size()), lb = static_cast<int64_t>(gb.size());
  const bytes along = random_bytes(200000, 7), glong = gzip_of(along);
  const int64_t llong = static_cast<int64_t>(glong.size());
  const bytes zeros(100, 0), other = {'x', 'y', 'z'};
  zip_fields central;
  central.tail = zip_tail::central_stub;
  zip_fields member = central;
  member.tail = zip_tail::none;
  const bytes za = zip_of(a, central), zm = zip_of(a, member);
  bytes reaching(258, 0);
  reaching.push_back('Z');
  const int64_t lz = static_cast<int64_t>(zm.size());
  // A member whose end-of-block code is 1 bit long while its longest code has 9: the decoder holds the record
  // after the member partly in its bit buffer.
  bytes shorteob;
  for (unsigned i = 0; i < 300; i++)
    shorteob.push_back(static_cast<unsigned char>('a' + i * 7 % 9)); // the block codes 'a' to 'i' only
  bitwriter w;
  put_short_eob_dynamic(w, true, shorteob);
  const bytes sraw = w.finish();
  const uint32_t scrc = crc_of(shorteob), ssize = static_cast<uint32_t>(shorteob.size());
  const bytes zs = zip_file(central, sraw, scrc, ssize);
  const int64_t lzs = static_cast<int64_t>(zip_file(member, sraw, scrc, ssize).size());
  std::vector<next_case> v = {
      {"one_member", ga, {VEKUNZX_NEXT_END}, {la}, a},
      {"three_members",
       with(with(ga, gb), gc),
       {VEKUNZX_NEXT_MEMBER, VEKUNZX_NEXT_MEMBER, VEKUNZX_NEXT_END},
       {la, la + lb, la + lb + static_cast<int64_t>(gc.size())},
       with(with(a, b), c)},
      {"zeros_between",
       with(with(ga, zeros), gb),
       {VEKUNZX_NEXT_PADDED, VEKUNZX_NEXT_END},
       {la + 100, la + 100 + lb},
       with(a, b)},
      {"zeros_after", with(ga, zeros), {VEKUNZX_NEXT_END}, {la + 100}, a},
      {"other_after", with(ga, other), {VEKUNZX_NEXT_OTHER}, {la}, a},
      {"zeros_then_other", with(with(ga, zeros), other), {VEKUNZX_NEXT_OTHER}, {la + 100}, a},
      {"first_magic_byte_alone", with(ga, {0x1F}), {VEKUNZX_NEXT_OTHER}, {la}, a},
      {"first_magic_byte_then_other", with(ga, {0x1F, 0x8C}), {VEKUNZX_NEXT_OTHER}, {la}, a},
      {"zip_central_directory", za, {VEKUNZX_NEXT_END}, {lz}, a},
      {"zip_central_directory_in_the_bit_buffer", zs, {VEKUNZX_NEXT_END}, {lzs}, shorteob},
      {"zip_member_after", with(zm, zm), {VEKUNZX_NEXT_ZIP_MEMBER}, {lz}, a},
      {"zip_nothing_after", zm, {VEKUNZX_NEXT_OTHER}, {lz}, a},
      {"zip_other_after", with(zm, gb), {VEKUNZX_NEXT_OTHER}, {lz}, a},
      // A match of the second member that reaches back before its first byte copies zeros, not the first's bytes.
      {"second_member_reaches_back",
       with(ga, gzip_bare(fixed_match_before_start(), crc_of(reaching), 259)),
       {VEKUNZX_NEXT_MEMBER, VEKUNZX_NEXT_END},
       {la, la + static_cast<int64_t>(GZ_HEAD + fixed_match_before_start().size() + 8)},
       with(a, reaching)},
      // So too after a first member long enough that the window has moved: its history is at the window's start.
      {"second_member_reaches_back_after_a_long_first",
       with(glong, gzip_bare(fixed_match_before_start(), crc_of(reaching), 259)),
       {VEKUNZX_NEXT_MEMBER, VEKUNZX_NEXT_END},
       {llong, llong + static_cast<int64_t>(GZ_HEAD + fixed_match_before_start().size() + 8)},
       with(along, reaching)},
  };
  // Members whose data ends at every bit position of a byte, with whole bytes of lookahead or none, each followed
  // by other data and the member again: what follows starts just after the trailer.
  const bytes d = text_data(70000), junk = {'j', 'u', 'n', 'k'};
  struct ending {
    const char *name;
    bytes member, data;
  };
  for (const ending &e :
       {ending{"level_6", gzip_of(d), d}, ending{"stored", gzip_of(d, 0), d}, ending{"level_1", gzip_of(d, 1), d},
        ending{"empty", gzip_of({}), {}}, ending{"one_byte", gzip_of({'a'}), {'a'}},
        ending{"stored_blocks_of_1000", gzip_wrap(stored_raw(d, 1000), crc_of(d), 70000), d}})
    v.push_back({std::string(e.name) + "_then_other",
                 with(with(e.member, junk), e.member),
                 {VEKUNZX_NEXT_OTHER},
                 {static_cast<int64_t>(e.member.size())},
                 e.data});
  return v;
}

class nexts : public ::testing::TestWithParam<next_case> {};

// From the file, and from a read function that gives at most 1, 7 or 4096 bytes a call: however the input comes,
// and whatever the library has read ahead of a member's end.
TEST_P(nexts, say_what_follows_and_open_each_member) {
  const next_case &c = GetParam();
  tempfile t(c.file);
  for (uint32_t size : {1u, 4096u, 1u << 20})
    for (uint32_t most : {0u, 1u, 7u, 4096u}) {
      SCOPED_TRACE("reads of " + std::to_string(size) + (most ? ", input of at most " + std::to_string(most) : ""));
      failing_input in{&c.file, 0, SIZE_MAX, most};
      ASSERT_EQ(most ? VekUnzXOpenRead(failing_read, &in, VEKUNZX_DETECT, 0) : VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0),
                VEKUNZX_OK);
      bytes data;
      for (size_t i = 0; i < c.nexts.size(); i++) {
        EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_MEMBER), static_cast<int64_t>(i));
        xresult r = read_member(size);
        ASSERT_EQ(r.last, 0) << r.message;
        data.insert(data.end(), r.data.begin(), r.data.end());
        int64_t at = -1;
        EXPECT_EQ(VekUnzXNext(&at), c.nexts[i]);
        EXPECT_EQ(at, c.offsets[i]);
        if (c.nexts[i] == VEKUNZX_NEXT_MEMBER || c.nexts[i] == VEKUNZX_NEXT_PADDED) {
          EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_START), at);
        }
      }
      EXPECT_TRUE(data == c.data);
      char b;
      EXPECT_EQ(VekUnzXRead(&b, 1), 0) << "no member is open";
      EXPECT_EQ(VekUnzXNext(nullptr), -1);
      EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, nexts, ::testing::ValuesIn(next_cases()),
                         [](const auto &test) { return test.param.name; });

TEST(next, before_the_end_reads_nothing) {
  tempfile t(with(gzip_of(text_data(10000)), gzip_of(text_data(10))));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  EXPECT_EQ(VekUnzXNext(nullptr), -1);
  char b[100];
  ASSERT_EQ(VekUnzXRead(b, 100), 100);
  EXPECT_EQ(VekUnzXNext(nullptr), -1);
  EXPECT_EQ(VekUnzXError(), VEKUNZX_OK);
  const bytes d = text_data(10000);
  EXPECT_TRUE(read_member(100).data == bytes(d.begin() + 100, d.end()));
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
}

TEST(next, a_refused_second_member_is_that_members_failure) {
  tempfile t(with(gzip_of(text_data(100)), hc_gzip(0x02)));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  read_member(4096);
  EXPECT_EQ(VekUnzXNext(nullptr), VEKUNZX_NEXT_MEMBER);
  EXPECT_EQ(VekUnzXHeader(), -1);
  EXPECT_EQ(VekUnzXError(), VEKUNZX_E_FHCRC);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_E_FHCRC);
}

// ---- The close.

TEST(close, before_the_end_is_unfinished_and_nothing_more_is_read) {
  const bytes d = text_data(100000);
  tempfile t(gzip_of(d));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_E_UNFINISHED) << "not even the header read";
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  char b[1000];
  ASSERT_EQ(VekUnzXRead(b, sizeof b), 1000);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_E_UNFINISHED);
  EXPECT_EQ(VekUnzXError(), VEKUNZX_OK) << "no failure";
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK) << "nothing open";
}

TEST(close, leaves_a_seekable_descriptor_after_what_the_stream_used) {
  const bytes a = gzip_of(text_data(50000)), b = gzip_of(text_data(7));
  tempfile t(with(with({'#', '#'}, a), b));
  int fd = open(t.path(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
  ASSERT_EQ(VekUnzXOpenFd(fd, VEKUNZX_DETECT, 0), VEKUNZX_OK);
  EXPECT_EQ(read_member(65536).last, 0);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_IN), static_cast<int64_t>(a.size()));
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(2 + a.size())) << "just after the member's trailer";
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
  // Again from there: the second member alone.
  ASSERT_EQ(VekUnzXOpenFd(fd, VEKUNZX_DETECT, 0), VEKUNZX_OK);
  EXPECT_EQ(read_member(65536).data, text_data(7));
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
  close(fd);
}

// ---- The header's fields.

TEST(info, gives_the_gzip_header_fields_and_the_trailer_after_the_end) {
  const bytes d = text_data(2000);
  gzip_fields h;
  h.flg = CW_GZ_FNAME | CW_GZ_FCOMMENT | CW_GZ_FEXTRA;
  h.mtime = 1700000000;
  h.os = 3;
  h.extra = {1, 2, 3};
  h.name = std::string(5000, 'n') + ".txt";
  h.comment = "a comment";
  tempfile t(gzip_file(h, deflate_raw(d), crc_of(d), 2000));
  EXPECT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CONTAINER), -1);
  ASSERT_EQ(VekUnzXHeader(), 0);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CONTAINER), VEKUNZX_GZIP);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_TIME), 1700000000);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_OS), 3);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_FLAGS), h.flg);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_NAME_LENGTH), 5004);
  EXPECT_EQ(std::string(VekUnzXName()), h.name.substr(0, VEKUNZX_NAME_MAX - 1)) << "cut, zero-terminated";
  EXPECT_STREQ(VekUnzXComment(), "a comment");
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_USIZE), -1) << "not before the trailer";
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CRC), -1);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CSIZE), -1);
  EXPECT_EQ(VekUnzXInfo(999), -1);
  read_member(4096);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_USIZE), 2000);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CRC), crc_of(d));
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_OUT), 2000);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_USIZE), 2000) << "still given after the close";
}

TEST(info, gives_the_zip_header_fields) {
  const bytes d = text_data(2000);
  zip_fields z;
  z.name = "dir/file.txt";
  z.time = 0x6A8F; // 13:20:30
  z.date = 0x5A21; // 2025-01-01
  const bytes raw = deflate_raw(d);
  tempfile t(zip_of(d, z));
  ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
  ASSERT_EQ(VekUnzXHeader(), 0);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CONTAINER), VEKUNZX_ZIP);
  EXPECT_STREQ(VekUnzXName(), "dir/file.txt");
  EXPECT_STREQ(VekUnzXComment(), "");
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_TIME), 1735737630);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_OS), -1);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_USIZE), 2000);
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CSIZE), static_cast<int64_t>(raw.size()));
  EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CRC), crc_of(d));
  EXPECT_EQ(read_member(4096).last, 0);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
}

// ---- Data read as it is.

TEST(copy, reads_data_that_is_neither_container_as_it_is) {
  for (const bytes &plain : {bytes{}, bytes{'x'}, bytes{0x1F}, bytes{0x50, 0x4B, 3}, text_data(100000)}) {
    tempfile t(plain);
    ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, VEKUNZX_COPY), VEKUNZX_OK);
    xresult r = read_member(1000);
    EXPECT_EQ(r.last, 0);
    EXPECT_TRUE(r.data == plain);
    EXPECT_EQ(VekUnzXInfo(VEKUNZX_INFO_CONTAINER), VEKUNZX_PLAIN);
    EXPECT_EQ(VekUnzXName(), nullptr);
    EXPECT_EQ(VekUnzXNext(nullptr), VEKUNZX_NEXT_END);
    EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
    ASSERT_EQ(VekUnzXOpen(t.path(), VEKUNZX_DETECT, 0), VEKUNZX_OK);
    EXPECT_EQ(VekUnzXRead(nullptr, 0), -1);
    EXPECT_EQ(VekUnzXError(), plain.empty() ? VEKUNZX_E_EMPTY : VEKUNZX_E_FORMAT);
    VekUnzXClose();
  }
  // Compressed data is decoded all the same, and data not of the container selected is read as it is.
  tempfile g(gzip_of(text_data(10)));
  ASSERT_EQ(VekUnzXOpen(g.path(), VEKUNZX_DETECT, VEKUNZX_COPY), VEKUNZX_OK);
  EXPECT_EQ(read_member(100).data, text_data(10));
  VekUnzXClose();
  ASSERT_EQ(VekUnzXOpen(g.path(), VEKUNZX_ZIP, VEKUNZX_COPY), VEKUNZX_OK);
  EXPECT_EQ(read_member(100).data, gzip_of(text_data(10)));
  VekUnzXClose();
}

// ---- A pipe: a read hands over what it has before it waits.

TEST(pipe, a_read_returns_what_has_arrived_rather_than_wait) {
  const bytes d = text_data(300000);
  gzip_parts p = gzip_flushed(d, 100000);
  int fds[2], go[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(go), 0);
  std::thread writer([&] {
    write_all(fds[1], p.head);
    char c;
    if (read(go[0], &c, 1) == 1) // the reader is about to wait
      write_all(fds[1], p.rest);
    close(fds[1]);
  });
  // Before a read waits for the rest, the waiter is called, with every byte the head holds handed over; it lets the
  // writer go on. (A wait for the head itself may come first, with nothing handed over yet.)
  struct waits {
    size_t got = 0, before = 0;
    int calls = 0, writer;
  } w;
  w.writer = go[1];
  VekUnzXOnWait(
      [](void *ctx) {
        auto *wt = static_cast<waits *>(ctx);
        wt->calls++;
        wt->before = wt->got;
        if (wt->got > 0 && write(wt->writer, "g", 1) != 1)
          std::abort();
      },
      &w);
  ASSERT_EQ(VekUnzXOpenFd(fds[0], VEKUNZX_DETECT, 0), VEKUNZX_OK);
  bytes got, buf(1 << 20);
  alarm(20); // a read that waits for the rest would never return
  int n = VekUnzXRead(buf.data(), static_cast<uint32_t>(buf.size()));
  alarm(0);
  ASSERT_GT(n, 0);
  got.insert(got.end(), buf.begin(), buf.begin() + n);
  EXPECT_EQ(got.size(), 100000u) << "the first read gives every byte that has come, and waits for none";
  w.got = got.size();
  xresult r = read_member(1 << 20);
  VekUnzXOnWait(nullptr, nullptr);
  EXPECT_GE(w.calls, 1);
  EXPECT_EQ(w.before, 100000u) << "the waiter is called before the wait for the rest";
  got.insert(got.end(), r.data.begin(), r.data.end());
  EXPECT_EQ(r.last, 0) << r.message;
  EXPECT_TRUE(got == d);
  EXPECT_EQ(VekUnzXNext(nullptr), VEKUNZX_NEXT_END);
  EXPECT_EQ(VekUnzXClose(), VEKUNZX_OK);
  writer.join();
  close(fds[0]);
  close(go[0]);
  close(go[1]);
}

// ---- The export table.

TEST(exports, are_exactly_the_extended_interface) {
  std::string cmd = std::string(VEKUNZ_NM) + " -D --defined-only " + VEKUNZX_LIB_PATH;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char type[8], name[256];
    unsigned long long address;
    if (std::sscanf(line, "%llx %7s %255s", &address, type, name) == 3 && std::string(type) == "T")
      names.push_back(std::string(name).substr(0, std::string(name).find('@')));
  }
  ASSERT_EQ(pclose(p), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"VekUnzXClose", "VekUnzXComment", "VekUnzXError", "VekUnzXHeader", "VekUnzXInfo",
                                      "VekUnzXMessage", "VekUnzXName", "VekUnzXNext", "VekUnzXOnWait", "VekUnzXOpen",
                                      "VekUnzXOpenFd", "VekUnzXOpenRead", "VekUnzXRead"}));
}

} // namespace
