// test_vekunzcat_names.cpp - vekunzcat shows every name escaped: control characters, backslashes and bytes that are not
// UTF-8, in its messages, its -v lines and its listing (its progress line: test_vekunzcat_progress.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// The raw bytes of part go into a real file name. The listing, the -v line and two error messages
// must then print shown in their place.
struct name_case {
  const char *name;
  const char *part;  // in the file's name
  const char *shown; // how it is shown
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of name_case.
void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

// Well-formed UTF-8 is not enough to be kept: C2 9B encodes the control U+009B and is escaped. C0
// AF spells '/' in two bytes instead of one, ED A0 80 would be the surrogate U+D800, and F4 90 80
// 80 would be U+110000, one past the last code point. E2 82 lacks its third byte, as '.' follows
// it in the name.
const name_case name_cases[] = {
    {"newline", "new\nline", "new\\nline"},
    {"escape_sequence", "esc\x1b[31mred", "esc\\x1B[31mred"},
    {"tab_and_return", "tab\tret\r", "tab\\tret\\r"},
    {"delete", "del\x7f", "del\\x7F"},
    {"backslash", "back\\slash", "back\\\\slash"},
    {"not_utf8", "bad\xff\xfe", "bad\\xFF\\xFE"},
    {"c1_control", "c1\xc2\x9b", "c1\\xC2\\x9B"},
    {"overlong", "over\xc0\xaflong", "over\\xC0\\xAFlong"},
    {"surrogate", "sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},
    {"beyond_unicode", "big\xf4\x90\x80\x80", "big\\xF4\\x90\\x80\\x80"},
    {"sequence_cut", "cut\xe2\x82", "cut\\xE2\\x82"},
    {"utf8_kept", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
};

class names : public ::testing::TestWithParam<name_case> {};

TEST_P(names, are_shown_escaped) {
  const name_case &c = GetParam();
  bytes gz = gzip_of(text), bad = gzip_bad_last_block(small);
  tempfile good(gz), damaged(bad);
  // Both paths are built alike and differ only in the middle, so shown is what the whole path must
  // look like when printed.
  std::string file = beside(good, std::string("vekunzcat-") + c.part, ".gz");
  std::string shown = beside(good, std::string("vekunzcat-") + c.shown, ".gz");
  std::string broken = file + ".bad", broken_shown = shown + ".bad";
  templink filelink(good, file), brokenlink(damaged, broken);
  ASSERT_TRUE(filelink.made() && brokenlink.made()) << std::strerror(errno);

  run_result r = run_vekunzcat({"-l", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, list_header + row(gz.size(), "100000", ' ', saved(gz.size(), 100000) + "%", shown));
  r = run_vekunzcat({"-v", "-t", file});
  EXPECT_EQ(r.err, line(shown, std::to_string(gz.size()) + " -> 100000 bytes, " + saved(gz.size(), 100000) + "%, OK"));
  // Two failing files in one run: the second message proves that the damaged file does not end the
  // run.
  r = run_vekunzcat({broken, file + ".missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line(broken_shown, "invalid compressed data: a block of the reserved type 3 after 6000 bytes") +
                       line(shown + ".missing", "cannot open: No such file or directory"));
}

INSTANTIATE_TEST_SUITE_P(cases, names, ::testing::ValuesIn(name_cases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
