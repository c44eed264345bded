// test_vekunzcat_refused.cpp - vekunzcat names the reason for each file the library does not read.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// ---- Valid files the library does not read, and files that are no container: each named for its reason.

struct reason_case {
  const char *name;
  // Builds the bytes anew at each call. The test calls it for the file and again for its size, so
  // the length must not vary.
  std::function<bytes()> content;
  std::vector<std::string> options;
  std::string reason;
};

void PrintTo(const reason_case &c, std::ostream *os) { *os << c.name; }

const char *const utf8_names = "zip member uses UTF-8 names (flag bit 11), which is not supported";
const char *const stored = "zip member is stored (method 0), only deflated members are read";
const char *const bzip2 = "zip member uses compression method 12 (bzip2), only deflated members are read";
const char *const method_77 = "zip member uses compression method 77, only deflated members are read";
const char *const directory = "the first zip entry is a directory, not a file";
const char *const prefix = "data before the first zip record";
const char *const encrypted = "zip member is encrypted (flag bit 0), which is not supported";
const char *const bit_5 = "zip member has general purpose flag bits 0x0020 set, which are not supported";
// 0x0810 is bit 11 (0x0800) together with bit 4 (0x0010). With another unsupported bit beside it,
// bit 11 loses its own message and the general one gives both.
const char *const bits_4_11 = "zip member has general purpose flag bits 0x0810 set, which are not supported";
const char *const too_long = "zip member's name and extra field are longer than 65505 bytes, which is not supported";
const char *const zip_cut = "the file ends inside the zip local header";
const char *const fhcrc = "gzip header CRC (FHCRC) is not supported";
const char *const reserved = "gzip header has reserved flag bits set (0x20)";
const char *const method_7 = "gzip member uses compression method 7, only deflate (8) is read";
const char *const gzip_cut = "the file ends inside the gzip header";

// Starts with neither format's signature, just as plain text does, yet "not a gzip or zip file"
// would be the wrong answer: the zip record further in has to be found.
bytes script_prefix() {
  std::string script = "#!/bin/sh\nexec unpack \"$0\"\n";
  return with(bytes(script.begin(), script.end()), zip_archive(text));
}

// As a zip writer's writestr("dir/", b"") writes it in a deflating archive: empty deflate data.
bytes deflated_directory_first() { return with(zip_archive({}, entry(0, 8, "dir/")), zip_of(text)); }

bytes names_too_long() {
  zip_fields e;
  // The extra field takes what the default name leaves of 65506, so the two together are one byte
  // over the 65505 of the reason, whatever that name's length.
  e.extra = bytes(65506 - e.name.size(), 0);
  return zip_archive(text, e);
}

// Rows with two faults fix which one is named: flags 0x0800 with method 0 give the UTF-8 reason,
// not the stored one, and "dir/" with method 0 gives the directory. The cuts fall in different
// places. A zip local header has 30 fixed bytes, so 20 ends inside them and 32 ends two bytes into
// the name; a gzip header has 10, so 7 ends inside them and 13 is one byte past the extra field's
// two-byte length.
const reason_case reason_cases[] = {
    {"zip_utf8_names", [] { return zip_archive(text, entry(0x0800, 8, "\xc3\xa4.txt")); }, {}, utf8_names},
    {"zip_stored", [] { return zip_archive(text, entry(0, 0)); }, {}, stored},
    {"zip_bzip2", [] { return zip_archive(text, entry(0, 12)); }, {}, bzip2},
    {"zip_unknown_method", [] { return zip_archive(text, entry(0, 77)); }, {}, method_77},
    {"zip_directory_first", [] { return with(zip_archive({}, entry(0, 0, "dir/")), zip_of(text)); }, {}, directory},
    {"zip_deflated_directory_first", deflated_directory_first, {}, directory},
    {"zip_deflated_directory_alone", [] { return zip_archive({}, entry(0, 8, "dir/")); }, {}, directory},
    {"zip_script_prefix", script_prefix, {}, prefix},
    {"zip_script_prefix_forced", [] { return with(bytes(100, '#'), zip_archive(text)); }, {"--zip"}, prefix},
    {"zip_empty_archive", [] { return zip_end_record(0, 0, 0); }, {}, "empty zip archive"},
    {"zip_encrypted", [] { return zip_archive(text, entry(0x0001, 8)); }, {}, encrypted},
    {"zip_flag_bit_5", [] { return zip_archive(text, entry(0x0020, 8)); }, {}, bit_5},
    {"zip_utf8_and_bit_4", [] { return zip_archive(text, entry(0x0810, 8)); }, {}, bits_4_11},
    {"zip_utf8_before_stored", [] { return zip_archive(text, entry(0x0800, 0)); }, {}, utf8_names},
    {"zip_name_and_extra_too_long", names_too_long, {}, too_long},
    {"zip_header_cut", [] { return cut(zip_archive(text), 20); }, {}, zip_cut},
    {"zip_name_cut", [] { return cut(zip_archive(text), 32); }, {}, zip_cut},
    {"gzip_fhcrc", [] { return gzip_wrap(deflate_raw(text), crc_of(text), 100000, 0x02); }, {}, fhcrc},
    {"gzip_reserved_flag", [] { return with(gzip_header(8, 0x20), deflate_raw(text)); }, {}, reserved},
    {"gzip_method_7", [] { return with(gzip_header(7, 0), deflate_raw(text)); }, {}, method_7},
    {"gzip_magic_only",
     [] {
       // The signature alone settles the format, so this is a gzip file cut short rather than no
       // container.
       return bytes{0x1F, 0x8B};
     },
     {},
     gzip_cut},
    {"gzip_fixed_fields_cut", [] { return cut(gzip_of(text), 7); }, {}, gzip_cut},
    {"gzip_name_cut", [] { return cut(gzip_wrap(deflate_raw(text), 0, 0, 0x0C), 16); }, {}, gzip_cut},
    {"gzip_extra_cut", [] { return cut(gzip_wrap(deflate_raw(text), 0, 0, 0x04), 13); }, {}, gzip_cut},
    {"not_compressed", [] { return text; }, {}, "not a gzip or zip file"},
    {"empty", [] { return bytes{}; }, {}, "empty file"},
    {"zip_as_gzip", [] { return zip_of(text); }, {"--gzip"}, "not a gzip file"},
    {"gzip_as_zip", [] { return gzip_of(text); }, {"--zip"}, "not a zip file"},
};

class refused : public ::testing::TestWithParam<reason_case> {};

// Each case runs four times on the same file: plainly, with -t and with -b 1, which must all give
// the same line, then with -v, whose line differs.
TEST_P(refused, says_why) {
  const reason_case &c = GetParam();
  tempfile f(c.content());
  // The first set spells out its type because the list's element type is deduced from it. Each set
  // is copied, as the loop adds to it.
  for (std::vector<std::string> how : {std::vector<std::string>{}, {"-t"}, {"-b", "1"}}) {
    how.insert(how.end(), c.options.begin(), c.options.end());
    how.push_back(f.path());
    run_result r = run_vekunzcat(how);
    SCOPED_TRACE(how[0]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line(f.path(), c.reason));
    EXPECT_EQ(r.out, "");
  }
  std::vector<std::string> verbose = {"-v"};
  verbose.insert(verbose.end(), c.options.begin(), c.options.end());
  verbose.push_back(f.path());
  run_result r = run_vekunzcat(verbose);
  EXPECT_EQ(r.status, 1);
  // With -v the sizes come before the reason, with 0 for the output as nothing was decoded: the
  // two bytes of gzip_magic_only give "2 -> 0 bytes, the file ends inside the gzip header".
  EXPECT_EQ(r.err, line(f.path(), std::to_string(c.content().size()) + " -> 0 bytes, " + c.reason));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, refused, ::testing::ValuesIn(reason_cases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
