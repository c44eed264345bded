// test_vekunzcat.cpp - the built vekunzcat run on fixtures: output bytes, exit status and the standard-error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>

#include "textmatch.h"
#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// The zip archive of d with the 46 bytes of its central directory header replaced by tail.
bytes zip_followed_by(const bytes &d, const bytes &tail) {
  bytes z = zip_of(d);
  // Relies on zip_of ending in exactly that header, with no end record after it. An empty tail
  // then leaves a file that stops right after the member.
  z.resize(z.size() - 46);
  z.insert(z.end(), tail.begin(), tail.end());
  return z;
}

// Random bytes hardly compress, so a cut at 100000 or 123457 bytes falls well inside the
// compressed data.
const bytes noise = random_bytes(200000);

struct result_case {
  const char *name;
  // Called when the test runs, so the table itself holds no file contents.
  std::function<bytes()> make; // the file's content
  std::vector<std::string> options;
  int status;
  // A capture group in the regex marks the byte count, which the test compares with the size of
  // the output; a message without a group skips that check.
  const char *message; // regex of what follows "vekunzcat: FILE: "; null when nothing is printed
  // Must not be null even where nothing is written, since the test reads its size in the writing
  // runs.
  const bytes *data;   // what the file holds uncompressed, as far as it is intact
  // May be decodable, in which case the test works the number out from the file's content.
  size_t out;          // how much of it is written, and the number that the message gives
};

// What zlib's inflate decodes of the file.
constexpr size_t decodable = SIZE_MAX;

// Has to stand above result_cases, which stores its c_str() during static initialization; objects
// in one source file are initialized in the order they are defined.
const std::string not_gzip_or_zip = "not a gzip or zip file";
const char *const crc_differs = "CRC-32 mismatch: the data's is [0-9A-F]{8}, the container records [0-9A-F]{8}";
// The last byte of a gzip file is the top byte of the recorded length. Changing it from 0 to 1
// adds 2^24: 100000 + 16777216 = 16877216. The escaped parentheses capture nothing.
const char *const length_differs =
    "length mismatch: the data is 100000 bytes, the container records 16877216 \\(modulo 2\\^32\\)";
const char *const invalid_code_after = "invalid compressed data: a code that stands for nothing after ([0-9]+) bytes";
const char *const code_lengths_after =
    "invalid compressed data: a block's code lengths give no valid code after ([0-9]+) bytes";
const char *const truncated_after = "the compressed data ends early: the file is truncated after ([0-9]+) bytes";
const char *const reserved_after = "invalid compressed data: a block of the reserved type 3 after ([0-9]+) bytes";
const char *const stored_length_after =
    "invalid compressed data: a stored block's length does not match its complement after ([0-9]+) bytes";
const char *const further = "warning: the archive holds further members; only the first was decompressed";
const char *const no_directory =
    "warning: the member is not followed by a zip central directory \\(damaged or unusual archive\\)";

// The first starts another member, which gives the warning about further members. The second is
// neither a member nor a directory, which gives the other warning.
const bytes local_sig = {0x50, 0x4B, 0x03, 0x04}, descriptor_sig = {0x50, 0x4B, 0x07, 0x08};

bytes descriptor_zip() { return zip_of(text, 6, descriptor::with_signature); }
// Stored blocks of 50000 bytes, the second with a length whose complement does not match.
bytes bad_stored_length() { return changed(gzip_bad_last_block(text), gzip_bad_last_block(text).size() - 50018); }
// The first 50000 bytes of text stored, then a final fixed block whose first code (286) stands for nothing, or a
// final dynamic block that declares 287 literal/length codes, one more than there are.
bitwriter stored_then_final(unsigned btype) {
  bitwriter w;
  // A stored block holds at most 65535 bytes, so 50000 fits in one. Its complement is cut to 16
  // bits: 65535 - 50000 = 15535.
  put_stored(w, false, 50000, static_cast<uint16_t>(~50000u), bytes(text.begin(), text.begin() + 50000));
  w.put(1, 1); // BFINAL
  // 1 selects fixed codes and 2 dynamic ones. The writer is returned unfinished so that the caller
  // can add the block's content.
  w.put(btype, 2);
  return w;
}
bytes invalid_code() {
  bitwriter w = stored_then_final(1);
  // The block fails at its first symbol, so exactly the 50000 stored bytes come out and the
  // trailer is not reached.
  put_fixed_symbol(w, 286);
  return gzip_wrap(w.finish(), crc_of(text), 100000);
}
bytes too_many_codes() {
  bitwriter w = stored_then_final(2);
  // The field holds the count less 257, and 30 gives 287, where DEFLATE allows 286.
  w.put(30, 5); // HLIT: 287 codes
  w.put(0, 5);  // HDIST
  w.put(0, 4);  // HCLEN
  w.put(0, 32); // room for the counts' reader to look ahead
  return gzip_wrap(w.finish(), crc_of(text), 100000);
}
// The 8 bytes cut off are the CRC and the length. The data still decodes in full, so the whole
// text is expected along with the truncation error.
bytes trailer_missing() { return cut(gzip_of(text), gzip_of(text).size() - 8); }
// Level 0 stores the noise in blocks whose layout is zlib's choice, so the table leaves the
// surviving count to decodable.
bytes cut_in_stored_block() { return cut(gzip_of(noise, 0), 123457); }

// Status 1 goes with an error and 2 with a warning after complete output. Rows with an out of 0
// name text only because data must point somewhere.
const result_case result_cases[] = {
    {"gzip", [] { return gzip_of(text); }, {}, 0, nullptr, &text, text.size()},
    {"zip", [] { return zip_of(text); }, {}, 0, nullptr, &text, text.size()},
    {"zip_descriptor", descriptor_zip, {}, 0, nullptr, &text, text.size()},
    {"gzip_forced", [] { return gzip_of(text); }, {"--gzip"}, 0, nullptr, &text, text.size()},
    {"zip_forced", [] { return zip_of(text); }, {"--zip"}, 0, nullptr, &text, text.size()},
    {"empty_member", [] { return gzip_of({}); }, {}, 0, nullptr, &text, 0},
    {"plain_text", [] { return text; }, {}, 1, not_gzip_or_zip.c_str(), &text, 0},
    {"empty_file", [] { return bytes{}; }, {}, 1, "empty file", &text, 0},
    {"gzip_as_zip", [] { return gzip_of(text); }, {"--zip"}, 1, "not a zip file", &text, 0},
    {"zip_as_gzip", [] { return zip_of(text); }, {"--gzip"}, 1, "not a gzip file", &text, 0},
    // Damaged and truncated data: every byte that decodes is written, whatever the read size.
    {"reserved_block_type", [] { return gzip_bad_last_block(text); }, {}, 1, reserved_after, &text, text.size()},
    {"stored_length_damaged", bad_stored_length, {}, 1, stored_length_after, &text, 50000},
    {"invalid_code", invalid_code, {}, 1, invalid_code_after, &text, 50000},
    {"too_many_codes", too_many_codes, {}, 1, code_lengths_after, &text, 50000},
    {"truncated_data", [] { return cut(gzip_of(noise), 100000); }, {}, 1, truncated_after, &noise, decodable},
    {"truncated_in_a_stored_block", cut_in_stored_block, {}, 1, truncated_after, &noise, decodable},
    {"crc_mismatch", [] { return changed(gzip_of(text), 8); }, {}, 1, crc_differs, &text, text.size()},
    {"length_mismatch", [] { return changed(gzip_of(text), 1); }, {}, 1, length_differs, &text, text.size()},
    {"trailer_missing", trailer_missing, {}, 1, truncated_after, &text, text.size()},
    {"zip_second_member", [] { return zip_followed_by(text, local_sig); }, {}, 2, further, &text, text.size()},
    {"zip_unknown_record", [] { return zip_followed_by(text, descriptor_sig); }, {}, 2, no_directory, &text, 100000},
    {"zip_cut_after_member", [] { return zip_followed_by(text, {}); }, {}, 2, no_directory, &text, text.size()},
};

// Each case in several ways: as given, with -t (nothing written), and with other read sizes.
struct result_run {
  const char *name;
  std::vector<std::string> options;
  // False for -t, where standard output must stay empty while status and message are the same as
  // in the other runs.
  bool writes;
};

// The expected results do not depend on the run, which shows that neither -t nor the read size
// changes what is found or reported.
const result_run runs[] = {{"plain", {}, true},
                           {"test_only", {"-t"}, false},
                           {"read_size_1", {"-b", "1"}, true},
                           {"read_size_4K", {"-b", "4K"}, true},
                           {"read_size_1M", {"-b", "1M"}, true}};

void PrintTo(const result_case &c, std::ostream *os) { *os << c.name; }
void PrintTo(const result_run &r, std::ostream *os) { *os << r.name; }

// Pairs the 22 cases with the 5 runs, 110 tests in all.
class results : public ::testing::TestWithParam<std::tuple<result_case, result_run>> {};

TEST_P(results, output_status_and_message) {
  const result_case &c = std::get<0>(GetParam());
  const result_run &how = std::get<1>(GetParam());
  // Kept in a variable because it is both written to the file and, for decodable cases, decoded
  // again for the expected count.
  bytes content = c.make();
  tempfile f(content);
  std::vector<std::string> args = how.options;
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(f.path());
  run_result r = run_vekunzcat(args);
  EXPECT_EQ(r.status, c.status);

  // zlib decodes the same damaged bytes independently, so the expected count does not come from
  // the program under test.
  size_t out = c.out == decodable ? zlib_prefix(content).size() : c.out;
  if (c.message) {
    std::vector<std::string> m;
    // ASSERT, because the groups in m mean nothing unless the whole line matched.
    ASSERT_TRUE(full_match(r.err, "vekunzcat: " + std::string(f.path()) + ": " + c.message + "\n", &m)) << r.err;
    // The count the message gives is what was written: a read that fails loses nothing.
    if (!m.empty()) {
      EXPECT_EQ(std::stoul(m[0]), out);
    }
  } else {
    EXPECT_EQ(r.err, "");
  }
  if (how.writes) {
    // substr silently stops at the end of the data, so an expected count beyond it has to end the
    // test here.
    ASSERT_LE(out, c.data->size());
    EXPECT_EQ(r.out.size(), out);
    // EXPECT_TRUE keeps a mismatch from printing two strings of up to 200000 bytes.
    EXPECT_TRUE(r.out == str(*c.data).substr(0, out));
  } else {
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(cases, results,
                         ::testing::Combine(::testing::ValuesIn(result_cases), ::testing::ValuesIn(runs)),
                         [](const auto &test) {
                           // Gives names such as zip_forced_read_size_4K, unique because both
                           // parts are unique in their tables.
                           return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
                         });

TEST(vekunzcat, missing_file_and_directory) {
  run_result r = run_vekunzcat({"/nonexistent/file.gz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vekunzcat: /nonexistent/file.gz: cannot open: No such file or directory\n");
  EXPECT_EQ(r.out, "");
  // Opening a directory for reading succeeds on Linux, so this needs a message of its own rather
  // than the one for a failed open.
  r = run_vekunzcat({"/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vekunzcat: /: is a directory\n");
}

TEST(vekunzcat, several_files_go_on_past_a_bad_one) {
  bytes other = text_data(7777);
  tempfile a(gzip_of(small)), bad(small), b(zip_of(other));
  run_result r = run_vekunzcat({a.path(), "/nonexistent", bad.path(), b.path()});
  // The last file is good, yet the status still reports the earlier failures.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == str(small) + str(other));
  EXPECT_EQ(r.err, "vekunzcat: /nonexistent: cannot open: No such file or directory\nvekunzcat: " +
                       std::string(bad.path()) + ": " + not_gzip_or_zip + "\n");
}

TEST(vekunzcat, a_warning_counts_only_without_an_error) {
  tempfile good(gzip_of(small)), warn(zip_followed_by(small, {0x50, 0x4B, 0x03, 0x04}));
  run_result r = run_vekunzcat({good.path(), warn.path(), good.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out == str(small) + str(small) + str(small));
  // The error outranks the warning although it comes later and 1 is the smaller number: the status
  // is not simply the highest one seen.
  r = run_vekunzcat({warn.path(), "/nonexistent", good.path()});
  EXPECT_EQ(r.status, 1);
}

TEST(vekunzcat, list_prints_the_recorded_size) {
  // Two gzip members in one file, of 100000 and 6000 bytes.
  bytes twice = gzip_of(text);
  bytes second = gzip_of(small);
  twice.insert(twice.end(), second.begin(), second.end());
  tempfile gz(gzip_of(text)), members(twice);
  run_result r = run_vekunzcat({"-l", gz.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string header = "   compressed   uncompressed    ratio  name\n";
  char want[1024];
  // The ratio is the share saved: a file of 25000 bytes for 100000 would show 75.0%.
  snprintf(want, sizeof want, "%s%13zu  %13s  %6.1f%%  %s\n", header.c_str(), gzip_of(text).size(), "100000",
           100.0 * (100000.0 - static_cast<double>(gzip_of(text).size())) / 100000.0, gz.path());
  EXPECT_EQ(r.out, want);
  // The last member's size is what the file's last four bytes record.
  r = run_vekunzcat({"-l", members.path()});
  EXPECT_EQ(r.status, 0);
  // Two separating spaces and a column 13 wide put 11 spaces before 6000. The sum of both members,
  // 106000, would not match.
  EXPECT_NE(r.out.find("           6000 "), std::string::npos) << r.out;

  r = run_vekunzcat({"-l", "/nonexistent", "/", gz.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vekunzcat: /nonexistent: cannot open: No such file or directory\nvekunzcat: /: is a directory\n");
  // Files that fail get no row and do not count as listed, so one good file still prints without
  // totals.
  EXPECT_EQ(r.out, want);
}

TEST(vekunzcat, read_size_is_validated) {
  tempfile gz(gzip_of(small));
  // Suffixes work in either case, and the largest size is 2^31 - 1, the most a signed 32-bit count
  // can hold.
  for (const char *good : {"1", "3", "1k", "64K", "2M", "1G", "2147483647"}) {
    run_result r = run_vekunzcat({"-b", good, gz.path()});
    EXPECT_EQ(r.status, 0) << good;
    EXPECT_TRUE(r.out == str(small)) << good;
  }
  // 2G is 2147483648, one past the limit. Signs, unknown suffixes and anything after a suffix are
  // refused, and the last value overflows even 64 bits.
  for (const char *bad : {"0", "", "x", "-1", "+5", "12Q", "4KB", "2G", "2147483648", "99999999999999999999999"}) {
    run_result r = run_vekunzcat({"-b", bad, gz.path()});
    EXPECT_EQ(r.status, 1) << bad;
    // No output at all: the size is checked before the file is decompressed.
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_EQ(r.err, "vekunzcat: invalid read size '" + std::string(bad) +
                         "': give 1 to 2147483647 bytes, or with a suffix K, M or G\n");
  }
}

TEST(vekunzcat, command_line) {
  run_result r = run_vekunzcat({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this tests how the text begins.
  EXPECT_EQ(r.out.rfind("Usage: vekunzcat [OPTION]... [FILE]...\n", 0), 0u);
  EXPECT_EQ(run_vekunzcat({"-h"}).out, r.out);
  r = run_vekunzcat({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vekunzcat " VEKUNZ_VERSION "\n");
  r = run_vekunzcat({"--bogus", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vekunzcat: unrecognized option '--bogus'\nTry 'vekunzcat --help' for more information.\n");
  r = run_vekunzcat({"-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vekunzcat: option requires an argument -- 'b'\nTry 'vekunzcat --help' for more information.\n");
}

TEST(vekunzcat, closed_pipe_ends_quietly) {
  // 8 MiB is far more than a pipe buffers, so the program still has data to write when the reader
  // stops after 1000 bytes.
  bytes big = text_data(8 << 20);
  tempfile gz(gzip_of(big, 1)), other(gzip_of(small));
  run_options o;
  o.out_limit = 1000;
  run_result r = run_vekunzcat({gz.path(), other.path()}, o);
  // Output that nobody reads any more is not an error: no message, and neither a failure status
  // nor death by signal.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(vekunzcat, write_error_is_an_error) {
  tempfile gz(gzip_of(small));
  run_options o;
  o.out = sink::full;
  // The same file is given twice, so a second attempt would repeat the error line.
  run_result r = run_vekunzcat({gz.path(), gz.path()}, o);
  EXPECT_EQ(r.status, 1);
  // Once the output fails, no further file is tried.
  EXPECT_EQ(r.err,
            "vekunzcat: " + std::string(gz.path()) + ": cannot write to standard output: No space left on device\n");
}

} // namespace
