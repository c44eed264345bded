// test_vekunzcat_options.cpp - vekunzcat's options as zcat and gzip users type them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "textmatch.h"
#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// ---- Options that zcat and gzip users type.

struct option_case {
  const char *name;
  // A placeholder is replaced only when it is the whole argument.
  std::vector<std::string> args; // FILE stands for a gzip file of text, TRAILING for one with data after it
  sink out;
  int status;
  // DATA is compared byte for byte instead of being used as a pattern.
  std::string out_text; // regex; DATA stands for the text
  std::string err;      // FILE and TRAILING as above
};

void PrintTo(const option_case &c, std::ostream *os) { *os << c.name; }

const std::string try_help = "Try 'vekunzcat --help' for more information.\n";
const std::string trailing = "warning: trailing data after the last member, ignored";
// The compressed size is left open, since it depends on how the test data was deflated; the
// uncompressed size must be exactly 100000.
const std::string listing = " +compressed +uncompressed +ratio +name\n[ 0-9]+ 100000 .*\n";
const std::string version = "vekunzcat " VEKUNZ_VERSION "\n";
const std::string no_file = "vekunzcat: /nonexistent: cannot open: No such file or directory\n";
const std::string verbose_ok = "vekunzcat: FILE: SIZE -> 100000 bytes, RATIO%, OK\n";
// TSIZE and TRATIO count the whole file, with the 4 bytes of junk after the member, while SIZE and
// RATIO are those of the member alone.
const std::string verbose_trailing = "vekunzcat: TRAILING: TSIZE -> 100000 bytes, TRATIO%, " + trailing + "\n";
const std::string t_and_l = "vekunzcat: -t and -l cannot be used together\n" + try_help;
const std::string help_argument = "vekunzcat: option '--help' doesn't allow an argument\n" + try_help;
const std::string invalid_x = "vekunzcat: invalid option -- 'x'\n" + try_help;
const std::string bogus = "vekunzcat: unrecognized option '--bogus'\n" + try_help;
const std::string needs_argument = "vekunzcat: option requires an argument -- 'b'\n" + try_help;
const std::string full = "vekunzcat: cannot write to standard output: No space left on device\n";

// Status 2 goes with the trailing data warning and stays 2 when -q silences it; errors give 1 and
// are printed even with -q. Of -v and -q the later one wins. A bad option stops the run before any
// file is decoded, even where FILE comes first, as in missing_argument, so the expected output
// there is empty.
const option_case option_cases[] = {
    {"c", {"-c", "FILE"}, sink::pipe, 0, "DATA", ""},
    {"stdout", {"--stdout", "FILE"}, sink::pipe, 0, "DATA", ""},
    {"d", {"-d", "FILE"}, sink::pipe, 0, "DATA", ""},
    {"decompress", {"--decompress", "FILE"}, sink::pipe, 0, "DATA", ""},
    {"cd", {"-cd", "FILE"}, sink::pipe, 0, "DATA", ""},
    {"cdfq", {"-cdfq", "TRAILING"}, sink::pipe, 2, "DATA", ""},
    {"test", {"--test", "FILE"}, sink::pipe, 0, "", ""},
    {"list", {"--list", "FILE"}, sink::pipe, 0, listing, ""},
    {"q", {"-q", "TRAILING"}, sink::pipe, 2, "DATA", ""},
    {"quiet", {"--quiet", "TRAILING"}, sink::pipe, 2, "DATA", ""},
    {"q_keeps_errors", {"-q", "/nonexistent"}, sink::pipe, 1, "", no_file},
    {"v", {"-v", "FILE"}, sink::pipe, 0, "DATA", verbose_ok},
    {"verbose", {"--verbose", "-t", "TRAILING"}, sink::pipe, 2, "", verbose_trailing},
    {"v_then_q", {"-v", "-q", "TRAILING"}, sink::pipe, 2, "DATA", ""},
    {"q_then_v", {"-q", "-v", "TRAILING"}, sink::pipe, 2, "DATA", verbose_trailing},
    {"V", {"-V"}, sink::pipe, 0, version, ""},
    {"version", {"--version"}, sink::pipe, 0, version, ""},
    {"t_with_l", {"-tl", "FILE"}, sink::pipe, 1, "", t_and_l},
    {"test_with_list", {"--list", "--test", "FILE"}, sink::pipe, 1, "", t_and_l},
    {"help_with_argument", {"--help=x"}, sink::pipe, 1, "", help_argument},
    {"unknown_short", {"-x", "FILE"}, sink::pipe, 1, "", invalid_x},
    {"unknown_in_a_cluster", {"-txq", "FILE"}, sink::pipe, 1, "", invalid_x},
    {"unknown_long", {"--bogus", "FILE"}, sink::pipe, 1, "", bogus},
    {"missing_argument", {"FILE", "-b"}, sink::pipe, 1, "", needs_argument},
    {"help_to_full_output", {"--help"}, sink::full, 1, "", full},
    {"version_to_full_output", {"-V"}, sink::full, 1, "", full},
    {"list_to_full_output", {"-l", "FILE"}, sink::full, 1, "", full},
};

// The parameterized tests run under the suite name cases/options, so the plain TESTs below can use
// options as their suite name too.
class options : public ::testing::TestWithParam<option_case> {};

TEST_P(options, as_gzip_users_know_them) {
  const option_case &c = GetParam();
  bytes gz = gzip_of(text), trailing_data = with(gz, {'j', 'u', 'n', 'k'});
  tempfile f(gz), m(trailing_data);
  std::vector<std::string> args;
  // Arguments such as /nonexistent or -b pass through unchanged.
  for (const std::string &a : c.args)
    args.push_back(a == "FILE" ? f.path() : a == "TRAILING" ? m.path() : a);
  run_options o;
  o.out = c.out;
  run_result r = run_vekunzcat(args, o);
  EXPECT_EQ(r.status, c.status);
  // The longer placeholders go first: TSIZE contains SIZE and TRATIO contains RATIO, so the other
  // order would leave a stray T before the wrong number. The paths go in last, so that no letters
  // in a path are taken for a size or a ratio.
  std::string err = replaced(c.err, "TSIZE", std::to_string(trailing_data.size()));
  err = replaced(err, "TRATIO", saved(trailing_data.size(), text.size()));
  err = replaced(err, "SIZE", std::to_string(gz.size()));
  err = replaced(err, "RATIO", saved(gz.size(), text.size()));
  err = replaced(replaced(err, "TRAILING", m.path()), "FILE", f.path());
  EXPECT_EQ(r.err, err);
  // EXPECT_TRUE on the comparison keeps a failure from printing 100000 bytes of data.
  if (c.out_text == "DATA")
    EXPECT_TRUE(r.out == str(text));
  else
    EXPECT_TRUE(full_match(r.out, c.out_text)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(cases, options, ::testing::ValuesIn(option_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(options, help_describes_them) {
  run_result r = run_vekunzcat({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this checks that the help begins with
  // the usage line.
  EXPECT_EQ(r.out.rfind("Usage: vekunzcat [OPTION]... [FILE]...\n", 0), 0u);
  for (const char *o :
       {"-c, --stdout", "-d, --decompress", "-f, --force", "-t, --test", "-l, --list", "-q, --quiet", "-v, --verbose",
        "-V, --version", "-h, --help", "--progress", "--no-progress", "--gzip", "--zip", "-b SIZE"})
    EXPECT_NE(r.out.find(o), std::string::npos) << o;
  // Every member, and what after the last one is ignored.
  EXPECT_NE(r.out.find("every member"), std::string::npos);
  EXPECT_NE(r.out.find("Zeros after the last gzip member are ignored"), std::string::npos);
  // The short option must give the very same text, so the checks above hold for it as well.
  EXPECT_EQ(run_vekunzcat({"-h"}).out, r.out);
}

// -f writes what is neither container as it is, from files and from standard input, among compressed files: as zcat
// -f does for logs of which some are compressed. Without it such data is refused.
TEST(options, force_writes_plain_data_as_it_is) {
  const bytes plain = {'p', 'l', 'a', 'i', 'n', '\n'};
  tempfile gz(gzip_of(small)), p(plain), empty(nothing);
  // The same compressed file stands before and after the plain ones, which shows that copying one
  // file as it is does not carry over to the next. The empty file adds nothing to the output and
  // is no error.
  run_result r = run_vekunzcat({"-f", gz.path(), p.path(), empty.path(), gz.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == str(small) + str(plain) + str(small));
  // The same plain file without -f: -c and -d do not imply it.
  r = run_vekunzcat({"-cd", p.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line(p.path(), "not a gzip or zip file"));
  // Both in_data and in_path are set on each pass, with the same text behind them, so only the
  // kind of standard input differs between the two runs.
  for (source in : {source::pipe, source::file}) {
    run_options o;
    o.in = in;
    o.in_data = str(text);
    tempfile t(text);
    o.in_path = t.path();
    r = run_vekunzcat({"-f"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == str(text)) << r.out.size() << " bytes written";
  }
}

// A NAME that does not exist is read as NAME.gz, and shown so; NAME itself when it exists.
TEST(options, name_stands_for_name_gz) {
  // stem only lends its unique path: the name with -log added is never created itself. The link
  // gives the compressed file the name with .gz, so the run below can succeed only by adding that
  // suffix.
  tempfile stem(text), gz(gzip_of(small));
  std::string name = std::string(stem.path()) + "-log";
  ASSERT_EQ(link(gz.path(), (name + ".gz").c_str()), 0);
  run_result r = run_vekunzcat({"-v", name});
  // The link has to be gone before the second run, which needs both names to be missing. Removing
  // it ahead of the checks also leaves no file behind, whatever they find.
  unlink((name + ".gz").c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == str(small));
  // The message names the file that was really opened, with its suffix.
  EXPECT_EQ(r.err, line(name + ".gz", std::to_string(gzip_of(small).size()) + " -> 6000 bytes, " +
                                          saved(gzip_of(small).size(), 6000) + "%, OK"));
  r = run_vekunzcat({name});
  EXPECT_EQ(r.status, 1);
  // With neither file there, the error shows the name as it was typed, without .gz.
  EXPECT_EQ(r.err, line(name, "cannot open: No such file or directory"));
}

} // namespace
