// test_vekunzcat_stdin.cpp - vekunzcat's standard input as it stands: no operand or -, /dev/stdin, a shell's <(...), a
// pipe, a socket, a regular file from where it stands, and a terminal; read once, whatever names it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// Runs vekunzcat as a child process with each kind of standard input and checks its exit status,
// standard error and output. The rows of stdin_cases drive one parameterized test: a row names a
// function that builds the input, says how the child gets it, and points to the expected output
// and message. Two plain tests then mix "-" with named files and give "-" twice. The expected
// values are globals made by the same helpers as the inputs, and they stand above the table
// because globals of a file are initialized in the order they are written.
const bytes big = text_data(4 << 20);

struct stdin_case {
  const char *name;
  std::vector<std::string> args;
  source in;
  // The descriptor the child finds its input on: 3 goes with the operand /dev/fd/3, 0 is standard
  // input itself.
  int feed_fd;
  // Rows with a terminal here still expect an exact standard error, so a file done quickly must
  // leave no trace of a progress line.
  sink err;
  bytes (*content)();
  off_t offset; // of a file: where it stands; -1 at the second of three members, -2 at its end
  int status;
  const char *message; // what follows "vekunzcat: -: ", null when nothing is printed
  // Neither this nor message is owned by the row: both must point to something that lives as long
  // as the table.
  const bytes *out;
};

// GoogleTest calls this to print a parameter, so a failure shows the row's name.
void PrintTo(const stdin_case &c, std::ostream *os) { *os << c.name; }

bytes gzip_text() { return gzip_of(text); }
bytes zip_text() { return zip_of(text); }
bytes stored_zip() { return zip_archive(text, entry(0, 0)); }
bytes plain_text() { return text; }
// Only the flag byte 0x02, which announces a header CRC, sets this apart from a file that is read.
bytes fhcrc_gzip() { return gzip_wrap(deflate_raw(text), crc_of(text), 100000, 0x02); }
bytes no_bytes() { return {}; }
bytes three_members() { return with(two_members(), gzip_of(text)); }
// The ten bytes in front match the offset 10 in the rows that use this; change both together.
bytes prefixed() { return with(bytes(10, '#'), two_members()); }
bytes prefixed_zip() { return with(bytes(10, '#'), zip_of(text)); }
// More after the archive than vekunzcat reads ahead of the library.
bytes zip_then_more() { return with(zip_of(text), random_bytes(8 << 20)); }
// Random data hardly shrinks, so a cut at 200000 of some 300000 bytes falls inside the deflate
// data, well before the trailer.
bytes truncated() { return cut(gzip_of(random_bytes(300000), 1), 200000); }

// The text comes first and small follows it, the order of the members in two_members().
const bytes small_after_text = with(text, small);
const bytes three_texts = with(small_after_text, text);
// What is left of three_members() once its first member is skipped.
const bytes text_after = with(small, text);
const bytes truncated_text = zlib_prefix(truncated());

const char *const stored = "zip member is stored (method 0), only deflated members are read";
const char *const not_either = "not a gzip or zip file";
const char *const fhcrc = "gzip header CRC (FHCRC) is not supported";
const char *const from_terminal = "compressed data is not read from a terminal";
// The count is of decoded bytes, not of the 200000 compressed ones.
const std::string truncated_after =
    "the compressed data ends early: the file is truncated after " + std::to_string(truncated_text.size()) + " bytes";
const char *const corrupt = truncated_after.c_str();
// -v gives the input's size from where standard input stands.
const std::string verbose_after_offset =
    std::to_string(two_members().size()) + " -> 106000 bytes, " + saved(two_members().size(), 106000) + "%, OK";

// From a pipe or a socket the header is read ahead as from a file, so the reasons are the same.
const stdin_case stdin_cases[] = {
    {"piped_no_operand", {}, source::pipe, 0, sink::pipe, gzip_text, 0, 0, nullptr, &text},
    {"piped_dash", {"-"}, source::pipe, 0, sink::pipe, zip_text, 0, 0, nullptr, &text},
    {"piped_dev_stdin_progress_on", {"/dev/stdin"}, source::pipe, 0, sink::terminal, gzip_text, 0, 0, nullptr, &text},
    {"process_substitution_progress_on",
     {"/dev/fd/3"},
     source::pipe,
     3,
     sink::terminal,
     zip_text,
     0,
     0,
     nullptr,
     &text},
    {"piped_test_progress_on", {"-t"}, source::pipe, 0, sink::terminal, gzip_text, 0, 0, nullptr, &nothing},
    {"piped_two_members", {}, source::pipe, 0, sink::pipe, two_members, 0, 0, nullptr, &small_after_text},
    {"piped_three_members", {"-b", "1"}, source::pipe, 0, sink::pipe, three_members, 0, 0, nullptr, &three_texts},
    {"piped_refused", {"-"}, source::pipe, 0, sink::pipe, stored_zip, 0, 1, stored, &nothing},
    {"piped_not_compressed", {}, source::pipe, 0, sink::pipe, plain_text, 0, 1, not_either, &nothing},
    {"piped_forced_zip", {"--zip"}, source::pipe, 0, sink::pipe, gzip_text, 0, 1, "not a zip file", &nothing},
    {"piped_forced_gzip", {"--gzip", "-"}, source::pipe, 0, sink::pipe, zip_text, 0, 1, "not a gzip file", &nothing},
    {"piped_empty", {}, source::pipe, 0, sink::pipe, no_bytes, 0, 1, "empty file", &nothing},
    {"piped_truncated", {"-b", "1M"}, source::pipe, 0, sink::pipe, truncated, 0, 1, corrupt, &truncated_text},
    {"socket_two_members", {}, source::socket, 0, sink::pipe, two_members, 0, 0, nullptr, &small_after_text},
    {"socket_zip", {"-"}, source::socket, 0, sink::pipe, zip_text, 0, 0, nullptr, &text},
    {"socket_truncated", {}, source::socket, 0, sink::pipe, truncated, 0, 1, corrupt, &truncated_text},
    // Standard input on a regular file is read from where it stands, and left at its end.
    {"redirected_two_members", {}, source::file, 0, sink::pipe, two_members, 0, 0, nullptr, &small_after_text},
    {"redirected_from_an_offset", {"-"}, source::file, 0, sink::pipe, prefixed, 10, 0, nullptr, &small_after_text},
    {"redirected_verbose_from_an_offset",
     {"-v", "-t"},
     source::file,
     0,
     sink::pipe,
     prefixed,
     10,
     0,
     verbose_after_offset.c_str(),
     &nothing},
    {"redirected_zip_from_an_offset", {}, source::file, 0, sink::pipe, prefixed_zip, 10, 0, nullptr, &text},
    {"redirected_from_the_second_member", {}, source::file, 0, sink::pipe, three_members, -1, 0, nullptr, &text_after},
    {"redirected_at_its_end", {}, source::file, 0, sink::pipe, gzip_text, -2, 1, "empty file", &nothing},
    {"redirected_fhcrc", {"-"}, source::file, 0, sink::terminal, fhcrc_gzip, 0, 1, fhcrc, &nothing},
    {"terminal", {}, source::terminal, 0, sink::pipe, no_bytes, 0, 1, from_terminal, &nothing},
};

// Instantiated under the prefix "cases", its tests run as cases/standard_input, apart from the
// plain standard_input tests below.
class standard_input : public ::testing::TestWithParam<stdin_case> {};

TEST_P(standard_input, is_read_as_a_file) {
  const stdin_case &c = GetParam();
  tempfile f(c.content());
  run_options o;
  o.in = c.in;
  o.feed_fd = c.feed_fd;
  o.err = c.err;
  o.in_data = str(c.content());
  o.in_path = f.path();
  // The content function is called several times for one row, and truncated_text came from yet
  // another call, so it must return the same bytes each time.
  bytes content = c.content();
  // Compressed sizes are not known when the table is written, hence the markers: -1 becomes the
  // size of the first member, where the second begins, and -2 the size of the whole file. Other
  // values, such as 10, are used as they are.
  o.in_offset = c.offset == -1 ? static_cast<off_t>(gzip_of(text).size()) : c.offset == -2 ? content.size() : c.offset;
  run_result r = run_vekunzcat(c.args, o);
  EXPECT_EQ(r.status, c.status);
  // Applies to refused files too: redirected_fhcrc expects status 1 and still a position at the
  // end.
  if (c.in == source::file) {
    EXPECT_EQ(r.in_offset, static_cast<off_t>(content.size()));
  }
  // Without a message standard error must be empty, not merely free of errors. The name shown is
  // "-" also when no operand was given.
  EXPECT_EQ(r.err, c.message ? line("-", c.message) : "");
  // Compared as a condition so that a failure prints two sizes and not the whole data.
  EXPECT_TRUE(r.out == str(*c.out)) << r.out.size() << " bytes written, " << c.out->size() << " expected";
}

INSTANTIATE_TEST_SUITE_P(cases, standard_input, ::testing::ValuesIn(stdin_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// The output must follow the order of the operands, with the container told anew for each: gzip,
// gzip from the pipe, then zip.
TEST(standard_input, dash_among_files) {
  tempfile a(gzip_of(small)), b(zip_of(text));
  run_options o;
  o.in = source::pipe;
  o.in_data = str(gzip_of(big, 1));
  run_result r = run_vekunzcat({a.path(), "-", b.path()}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == str(small) + str(big) + str(text));
}

// "- -" reads standard input once: the second finds it at its end.
TEST(standard_input, is_read_once) {
  for (source in : {source::file, source::pipe, source::socket}) {
    // zip_then_more checks that what follows the archive is used up by the first "-" and not left
    // for the second to read as a file.
    for (bytes (*content)() : {two_members, zip_text, zip_then_more}) {
      bytes data = content();
      tempfile f(data);
      run_options o;
      o.in = in;
      o.in_path = f.path();
      o.in_data = str(data);
      run_result r = run_vekunzcat({"-", "-"}, o);
      SCOPED_TRACE(static_cast<int>(in));
      // The first "-" succeeds and its output is kept; the status and the single message come from
      // the second.
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out == (content == two_members ? str(small_after_text) : str(text)));
      EXPECT_EQ(r.err, line("-", "empty file"));
    }
  }
}

} // namespace
