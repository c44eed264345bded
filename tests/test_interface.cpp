// test_interface.cpp - the loaded library's export table, call orders, original-size query and held files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "fixtures.h"
#include "host.h"

// abinames.c: the header's names for the ABI's numbers, compiled as C.
extern "C" const int vekunz_abi_names[];
extern "C" const unsigned vekunz_abi_count;

namespace {

// The selector (detect, zip, gzip), the open's results (ok, no memory, failed), the close's (ok, failed, unknown
// record next, more): the numbers of the ABI, as a C host gets them from the header.
TEST(header_names, have_the_abi_numbers_in_c) {
  const std::vector<int> want = {0, 1, 2, 0, 1, 10, 0, -1, 5, 6};
  EXPECT_EQ(std::vector<int>(vekunz_abi_names, vekunz_abi_names + vekunz_abi_count), want);
}

// Drives the loaded library through its dynamic entry points and checks result codes, delivered
// bytes and the number of open descriptors. The export tests look at the symbol table itself; the
// others call through a vekunz_api, directly or by way of read_all. No call takes a stream handle,
// so all calls work on one stream held by the library, and each result depends on the calls before
// it. The interface fixture counts descriptors after loading, then closes and counts again at the
// end, and the parameterized classes run it over tables of cases.
const char *const names[] = {"VekUnzAlloc", "VekUnzOpen", "VekUnzRead", "VekUnzFree", "VekUnzClose", "VekGetOrigSize"};

TEST(exports, both_spellings_name_the_same_functions) {
  void *h = vekunz_handle();
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char *name : names) {
    void *plain = dlsym(h, name);
    void *under = dlsym(h, (std::string("_") + name).c_str());
    // Two missing names would compare equal as null pointers. With plain known to be non-null, the
    // equality that follows also proves that the underscored name resolves.
    EXPECT_NE(plain, nullptr) << name;
    EXPECT_EQ(plain, under) << name;
  }
}

TEST(exports, are_exactly_the_twelve_names) {
  // The macros must be string literals, since the command is joined at compile time. With 2>&1
  // nm's messages come through the same pipe as the symbols.
  std::FILE *p = popen(VEKUNZ_NM " -D --defined-only " VEKUNZ_LIB_PATH " 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> found;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char type = 0;
    char sym[400] = {};
    // In a line such as "0000000000001139 T VekUnzOpen" the address is skipped by %*s and not
    // counted, so a full match returns 2. The width 399 leaves one byte of sym for the terminator.
    if (std::sscanf(line, "%*s %c %399s", &type, sym) != 2) {
      ADD_FAILURE() << "unexpected nm output: " << line;
      continue;
    }
    if (type == 'A') // the version node
      continue;
    std::string s(sym);
    // A versioned symbol is printed as name@@VERSION, and cutting at the first '@' leaves the bare
    // name. Without an '@', find returns npos and substr keeps the whole string.
    found.insert(s.substr(0, s.find('@')));
  }
  // The pipe has been read to its end, so pclose only collects nm's exit status. A failed run
  // stops the test here, before an incomplete set is compared.
  ASSERT_EQ(pclose(p), 0) << "nm failed";
  std::set<std::string> want;
  for (const char *name : names) {
    want.insert(name);
    want.insert(std::string("_") + name);
  }
  // Comparing whole sets fails on a missing export and on an additional one alike.
  EXPECT_EQ(found, want);
}

class spellings : public ::testing::TestWithParam<const char *> {};

TEST_P(spellings, carry_a_stream) {
  vekunz_api a = vekunz_load(GetParam());
  ASSERT_NE(a.alloc, nullptr);
  bytes d = text_data(5000);
  tempfile t(gzip_stored(d, 1000));
  EXPECT_EQ(a.alloc(), 0);
  readout r = read_all(a, t.path(), {777});
  EXPECT_EQ(r.open, VEKUNZ_OPEN_OK);
  EXPECT_EQ(r.data, d);
  EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
  a.free();
  EXPECT_EQ(a.origsize(t.path()), 5000u);
}

// GoogleTest accepts no empty test name, so the prefix "" is called plain: *test.param is then the
// terminating 0, which counts as false.
INSTANTIATE_TEST_SUITE_P(prefix, spellings, ::testing::Values("", "_"),
                         [](const auto &test) { return std::string(*test.param ? "underscore" : "plain"); });

class interface : public ::testing::Test {
protected:
  void SetUp() override {
    a = vekunz_load();
    ASSERT_NE(a.open, nullptr) << dlerror();
    // Counted after the load, so that a descriptor opened by the load itself is not taken for a
    // leak.
    fds = open_fds();
  }
  void TearDown() override {
    // The result is ignored on purpose: a test may end with no stream, a finished one or one left
    // in the middle.
    a.close();
    EXPECT_EQ(open_fds(), fds) << "a file is still open";
  }
  vekunz_api a{};
  int fds = 0;
  // Large enough for the requests that are meant to succeed. The oversized ones pass it as well
  // and have to be refused before anything is written.
  char buf[4096] = {};
};

TEST_F(interface, close_without_open_and_twice) {
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
  tempfile t(gzip_stored({'x'}));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  EXPECT_EQ(a.read(buf, 10), 1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK) << "the second close closes nothing";
}

TEST_F(interface, open_of_a_missing_file) {
  EXPECT_EQ(a.open("/nonexistent/vekunz-test", VEKUNZ_DETECT), VEKUNZ_OPEN_FAILED);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(a.read(buf, 10), -1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
}

// An open that the platform refuses leaves errno as the platform's open set it.
TEST_F(interface, a_refused_open_leaves_the_platforms_errno) {
  tempfile t(gzip_stored({'x'}));
  const std::string through_a_file = std::string(t.path()) + "/x";
  const std::pair<const char *, int> refused[] = {{"/nonexistent/vekunz-test", ENOENT},
                                                  {through_a_file.c_str(), ENOTDIR}};
  for (const auto &r : refused) {
    errno = 0;
    EXPECT_EQ(a.open(r.first, VEKUNZ_DETECT), VEKUNZ_OPEN_FAILED) << r.first;
    EXPECT_EQ(errno, r.second) << r.first;
    EXPECT_EQ(open_fds(), fds);
  }
}

TEST_F(interface, read_before_any_open) {
  EXPECT_EQ(a.read(buf, 10), -1);
  // Without a stream even a read of 0 bytes fails; with a good one it returns 0.
  EXPECT_EQ(a.read(buf, 0), -1);
  ASSERT_EQ(a.alloc(), 0);
  EXPECT_EQ(a.read(buf, 10), -1) << "a window alone is no stream";
  a.free();
}

TEST_F(interface, close_without_read) {
  tempfile t(gzip_stored({'x'}));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  EXPECT_EQ(open_fds(), fds + 1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_FAILED);
  EXPECT_EQ(open_fds(), fds);
}

TEST_F(interface, reads_after_close_fail) {
  tempfile t(gzip_stored({'x'}));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  EXPECT_EQ(a.read(buf, 10), 1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
  EXPECT_EQ(a.read(buf, 10), -1);
  EXPECT_EQ(a.read(buf, 0), -1);
}

TEST_F(interface, read_of_zero_bytes) {
  bytes d = text_data(100);
  tempfile t(gzip_stored(d));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  buf[0] = 0x55;
  EXPECT_EQ(a.read(buf, 0), 0);
  EXPECT_EQ(a.read(buf, 0), 0);
  EXPECT_EQ(buf[0], 0x55);
  EXPECT_EQ(a.read(buf, 100), 100);
  EXPECT_EQ(bytes(buf, buf + 100), d);
  EXPECT_EQ(a.read(buf, 0), 0);
  EXPECT_EQ(a.read(buf, 10), 0);
  EXPECT_EQ(a.read(buf, 10), 0) << "after the end, every read gives 0";
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
}

// Reads of 0 bytes among others: each step a read of len bytes and its result, then the close's. A read of 0
// bytes decodes nothing and returns 0, but -1 where every read fails, and the read that parses the container
// header also reads the first block's header and set-up (a stored block's lengths, a Huffman block's tables).
struct zero_case {
  const char *name;
  // A function and not the bytes themselves, so the file is built when its case runs and not while
  // the table is initialised.
  bytes (*make)();
  std::vector<std::pair<uint32_t, int>> steps;
  int close;
};

// The ten header bytes are the magic, method 8, no flags, four bytes of time, the extra flags and
// the system number. No CRC-32 and length follow raw, so these files end with their DEFLATE data.
bytes gzip_raw(const bytes &raw) { return with(bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}, raw); }

// A final dynamic block whose code length code lengths are all 0: its tables cannot be built.
bytes dynamic_without_codes() {
  bitwriter w;
  w.put(1, 1);
  w.put(2, 2);
  // The two zeros stand for the smallest counts, 257 literal and length codes and 1 distance code.
  w.put(0, 5);
  w.put(0, 5);
  // The count is stored less 4, so 15 announces 19 code length codes, and the loop writes exactly
  // 19 lengths of 3 bits.
  w.put(15, 4);
  for (int i = 0; i < 19; i++)
    w.put(0, 3);
  return gzip_raw(w.finish());
}

// A final fixed block: 'a', then a match whose distance code 30 does not exist.
bytes fixed_bad_distance() {
  bitwriter w;
  w.put(1, 1);
  w.put(1, 2);
  put_fixed_symbol(w, 'a');
  // Symbol 257 is a match of 3 bytes without extra bits, so the 5-bit distance code follows at
  // once.
  put_fixed_symbol(w, 257);
  w.put_code(30, 5);
  return gzip_raw(w.finish());
}

const zero_case zero_cases[] = {
    {"gzip_dynamic",
     [] { return gzip_of(text_data(5000)); },
     {{0, 0}, {0, 0}, {10, 10}, {0, 0}, {4990, 4990}, {0, 0}, {1, 0}, {0, 0}},
     VEKUNZ_CLOSE_OK},
    {"zip", [] { return zip_of(text_data(500)); }, {{0, 0}, {500, 500}, {0, 0}, {1, 0}}, VEKUNZ_CLOSE_OK},
    {"not_read_to_its_end",
     [] { return gzip_stored(text_data(3000), 1000); },
     {{0, 0}, {10, 10}, {0, 0}},
     VEKUNZ_CLOSE_MORE},
    {"bad_magic",
     [] {
       return bytes{'h', 'e', 'l', 'l', 'o'};
     },
     {{0, -1}, {0, -1}, {10, -1}},
     VEKUNZ_CLOSE_FAILED},
    {"header_retried",
     [] {
       return with(bytes{0x50, 0x4B, 0x05, 0x06}, gzip_stored(text_data(50)));
     },
     {{0, -1}, {0, 0}, {50, 50}, {1, 0}},
     VEKUNZ_CLOSE_OK},
    {"gzip_method_9",
     [] { return flipped(gzip_stored(text_data(50)), 2, 8 ^ 9); },
     {{0, -1}, {0, -1}, {10, -1}},
     VEKUNZ_CLOSE_MORE},
    {"zip_method_stored",
     [] { return with(zip_local(text_data(50), crc_of(text_data(50)), 50, 0, 0), zip_central_stub()); },
     {{0, -1}, {10, -1}},
     VEKUNZ_CLOSE_MORE},
    {"first_block_type_3",
     [] {
       return gzip_raw({0x07, 0, 0});
     },
     {{0, -1}, {0, -1}, {10, -1}},
     VEKUNZ_CLOSE_FAILED},
    {"first_block_tables_bad", dynamic_without_codes, {{0, -1}, {0, -1}, {10, -1}}, VEKUNZ_CLOSE_FAILED},
    {"first_block_stored_nlen_bad",
     [] {
       return gzip_raw({0x01, 5, 0, 5, 0, 'a', 'b', 'c', 'd', 'e'});
     },
     {{0, -1}, {10, -1}},
     VEKUNZ_CLOSE_FAILED},
    {"bad_code_later", fixed_bad_distance, {{0, 0}, {10, -1}, {0, -1}, {10, -1}}, VEKUNZ_CLOSE_FAILED},
};

// GoogleTest finds this overload through the argument's type and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const zero_case &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds only the parameter, since interface already derives from Test;
// TestWithParam would bring in a second Test base.
class zero_reads : public interface, public ::testing::WithParamInterface<zero_case> {};

TEST_P(zero_reads, return_0_except_where_reads_fail) {
  const zero_case &c = GetParam();
  tempfile t(c.make());
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  for (size_t i = 0; i < c.steps.size(); i++) {
    bytes b(c.steps[i].first + 1, 0x55);
    EXPECT_EQ(a.read(b.data(), c.steps[i].first), c.steps[i].second)
        << "step " << i << ", a read of " << c.steps[i].first;
    if (c.steps[i].first == 0) {
      EXPECT_EQ(b[0], 0x55) << "a read of 0 bytes writes nothing";
    }
  }
  EXPECT_EQ(a.close(), c.close);
}

INSTANTIATE_TEST_SUITE_P(cases, zero_reads, ::testing::ValuesIn(zero_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(interface, open_while_held_switches_files_and_leaks_none) {
  bytes d1 = text_data(3000), d2 = random_bytes(3000);
  tempfile t1(gzip_stored(d1)), t2(with(zip_member(descriptor::none, d2), zip_central_stub()));
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(a.open(t1.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    ASSERT_EQ(a.read(buf, 10), 10);
    ASSERT_EQ(a.open(t2.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
    EXPECT_EQ(open_fds(), fds + 1) << "round " << i;
  }
  ASSERT_EQ(a.read(buf, 3000), 3000);
  EXPECT_EQ(bytes(buf, buf + 3000), d2);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
  EXPECT_EQ(open_fds(), fds);
}

TEST_F(interface, open_of_a_missing_file_while_held_ends_the_stream) {
  tempfile t(gzip_stored(text_data(3000)));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  ASSERT_EQ(a.read(buf, 10), 10);
  EXPECT_EQ(a.open("/nonexistent/vekunz-test", VEKUNZ_DETECT), VEKUNZ_OPEN_FAILED);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(a.read(buf, 10), -1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
}

// The host releases the window while a stream is open, wherever the stream stands: the stream ends there.
// Reads fail and so does the close, with or without a new window, and the next stream is whole.
struct freed_case {
  const char *name;
  long before;   // bytes asked for in one read before the release; -1 no read
  int delivered; // by that read
  bool realloc;  // VekUnzAlloc before the next read
};

// Three stored blocks of 1000 bytes: the first read ends inside the first, the last or after the end.
const freed_case freed_cases[] = {
    {"before_the_header", -1, 0, false},       {"before_the_header_then_alloc", -1, 0, true},
    {"header_read_then_alloc", 0, 0, true},    {"part_read", 10, 10, false},
    {"part_read_then_alloc", 10, 10, true},    {"final_block_part_read_then_alloc", 2500, 2500, true},
    {"all_read_then_alloc", 3000, 3000, true}, {"ended", 4000, 3000, false},
    {"ended_then_alloc", 4000, 3000, true},
};

void PrintTo(const freed_case &c, std::ostream *os) { *os << c.name; }

class freed_while_open : public interface, public ::testing::WithParamInterface<freed_case> {};

TEST_P(freed_while_open, reads_fail_and_the_next_stream_is_whole) {
  const freed_case &c = GetParam();
  bytes d = text_data(3000);
  tempfile t(gzip_stored(d, 1000));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  if (c.before >= 0) {
    ASSERT_EQ(a.read(buf, static_cast<uint32_t>(c.before)), c.delivered);
  }
  a.free();
  if (c.realloc) {
    ASSERT_EQ(a.alloc(), 0);
  }
  EXPECT_EQ(a.read(buf, 10), -1);
  EXPECT_EQ(a.read(buf, 10), -1);
  EXPECT_EQ(a.read(buf, 0), -1);
  EXPECT_EQ(open_fds(), fds + 1) << "the file is held until the close";
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_FAILED);
  EXPECT_EQ(open_fds(), fds);
  readout r = read_all(a, t.path(), {4096});
  EXPECT_EQ(r.data, d);
  EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
}

INSTANTIATE_TEST_SUITE_P(when, freed_while_open, ::testing::ValuesIn(freed_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(interface, oversized_request_fails_and_the_stream_goes_on) {
  bytes d = text_data(3000);
  tempfile t(gzip_stored(d, 1000));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  EXPECT_EQ(a.read(buf, 0x80000000u), -1);
  EXPECT_EQ(a.read(buf, 0xFFFFFFFFu), -1);
  ASSERT_EQ(a.read(buf, 1500), 1500);
  EXPECT_EQ(a.read(buf + 1500, 0x80000001u), -1);
  ASSERT_EQ(a.read(buf + 1500, 2000), 1500);
  EXPECT_EQ(bytes(buf, buf + 3000), d);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
}

TEST_F(interface, a_match_before_the_first_byte_gives_zeros_not_old_data) {
  // A first stream fills the window with other bytes; the next one gets a fresh window.
  bytes old(40000, 0xAA);
  tempfile t1(gzip_stored(old));
  readout r1 = read_all(a, t1.path(), {4096});
  ASSERT_EQ(r1.close, VEKUNZ_CLOSE_OK);
  bytes want(258, 0);
  want.push_back('Z');
  tempfile t2(gzip_wrap(fixed_match_before_start(), crc_of(want), 259));
  ASSERT_EQ(a.alloc(), 0);
  readout r2 = read_all(a, t2.path(), {4096});
  EXPECT_EQ(r2.data, want);
  EXPECT_EQ(r2.close, VEKUNZ_CLOSE_OK);
}

// A raw stream made with a preset dictionary, put in a gzip file: its matches into the dictionary reach back
// before the stream's first byte and copy zeros from the cleared window. The reads do not fail; only the
// close's CRC-32 check shows that the bytes are not the data. zlib, given a dictionary of zeros, tells the bytes.
TEST_F(interface, a_stream_that_needs_a_preset_dictionary_reads_as_zeros_and_fails_at_close) {
  const bytes dict = text_data(3000), d = with(text_data(2000), random_bytes(500));
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
  bytes raw(deflateBound(&z, d.size()));
  z.next_in = const_cast<unsigned char *>(d.data());
  z.avail_in = static_cast<uInt>(d.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  raw.resize(z.total_out);
  deflateEnd(&z);

  bytes want(d.size());
  const bytes zeros(32768, 0);
  z = z_stream{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  ASSERT_EQ(inflateSetDictionary(&z, zeros.data(), static_cast<uInt>(zeros.size())), Z_OK);
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = want.data();
  z.avail_out = static_cast<uInt>(want.size());
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  ASSERT_EQ(z.total_out, d.size());
  inflateEnd(&z);
  ASSERT_NE(want, d) << "the stream takes nothing from its dictionary";

  tempfile t(gzip_wrap(raw, crc_of(d), static_cast<uint32_t>(d.size())));
  for (uint32_t chunk : {1u, 4096u}) {
    readout r = read_all(a, t.path(), {chunk});
    EXPECT_EQ(r.lastread, static_cast<int>(d.size() % chunk)) << "reads of " << chunk;
    EXPECT_EQ(r.data, want) << "reads of " << chunk;
    EXPECT_EQ(r.close, VEKUNZ_CLOSE_FAILED) << "reads of " << chunk;
  }
}

// The original-size query: the last four bytes of any file, or 0.
struct origsize_case {
  const char *name;
  bytes content;
  // The four bytes are taken as little-endian: 78 56 34 12 gives 0x12345678.
  uint32_t size;
};

// Fewer than four bytes give 0. The leading FF of five_bytes shows that the end of the file counts
// and not its start, and 70000 does not fit in 16 bits. The zip gives what its last bytes hold and
// not its member's size of 1.
const origsize_case origsize_cases[] = {
    {"empty", {}, 0},
    {"one_byte", {0x78}, 0},
    {"two_bytes", {0x78, 0x56}, 0},
    {"three_bytes", {0x78, 0x56, 0x34}, 0},
    {"four_bytes", {0x78, 0x56, 0x34, 0x12}, 0x12345678u},
    {"five_bytes", {0xFF, 0x78, 0x56, 0x34, 0x12}, 0x12345678u},
    {"gzip_of_abc", gzip_of({'a', 'b', 'c'}), 3},
    {"gzip_of_nothing", gzip_of({}), 0},
    {"gzip_of_70000", gzip_stored(text_data(70000)), 70000},
    {"zip", with(zip_member(descriptor::none, {'x'}), zip_central_stub()), 0},
};

class origsize : public interface, public ::testing::WithParamInterface<origsize_case> {};

TEST_P(origsize, is_the_last_four_bytes) {
  tempfile t(GetParam().content);
  EXPECT_EQ(a.origsize(t.path()), GetParam().size);
  EXPECT_EQ(open_fds(), fds) << "the file is closed";
}

INSTANTIATE_TEST_SUITE_P(files, origsize, ::testing::ValuesIn(origsize_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(interface, origsize_of_what_is_no_readable_file) {
  EXPECT_EQ(a.origsize("/nonexistent/vekunz-test"), 0u);
  // A folder can be opened but not read as a file, and /dev/zero can be read but has no end to
  // take four bytes from.
  EXPECT_EQ(a.origsize("/"), 0u);
  EXPECT_EQ(a.origsize("/dev/zero"), 0u) << "a device gives no size";
  EXPECT_EQ(open_fds(), fds);
}

TEST_F(interface, origsize_during_a_stream_leaves_it_alone) {
  bytes d = text_data(20000);
  tempfile t(gzip_stored(d, 7000)), other(gzip_of({'a', 'b', 'c'}));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  ASSERT_EQ(a.read(buf, 10), 10);
  bytes got(buf, buf + 10);
  EXPECT_EQ(a.origsize(t.path()), 20000u);
  EXPECT_EQ(a.origsize(other.path()), 3u);
  EXPECT_EQ(a.origsize("/nonexistent/vekunz-test"), 0u);
  int n;
  while ((n = a.read(buf, sizeof buf)) > 0)
    got.insert(got.end(), buf, buf + n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, d);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_OK);
}

} // namespace
