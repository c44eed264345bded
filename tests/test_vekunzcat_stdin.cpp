// test_vekunzcat_stdin.cpp - vekunzcat's standard input: no operand or -, /dev/stdin, a shell's <(...), a pipe, a
// regular file and a terminal.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

const bytes big = text_data(4 << 20);

// ---- Standard input: no operand or -, /dev/stdin, a shell's <(...), each without losing a byte to a look ahead.

struct stdin_case {
  const char *name;
  std::vector<std::string> args;
  source in;
  int feed_fd;
  sink err;
  bytes (*content)();
  int status;
  const char *message; // what follows "vekunzcat: -: ", null when nothing is printed
  const bytes *out;
};

void PrintTo(const stdin_case &c, std::ostream *os) { *os << c.name; }

bytes gzip_text() { return gzip_of(text); }
bytes zip_text() { return zip_of(text); }
bytes stored_zip() { return zip_archive(text, entry(0, 0)); }
bytes plain_text() { return text; }
bytes fhcrc_gzip() { return gzip_wrap(deflate_raw(text), crc_of(text), 100000, 0x02); }
bytes no_bytes() { return {}; }

const char *const on_pipe_refused = "not a gzip or zip file, or corrupt data";
const char *const forced_zip = "not a zip file with a deflated first member, or corrupt data";
const char *const forced_gzip = "not a gzip file, or corrupt data";
const char *const continues = "warning: only the first member was written; the file continues after it";
const char *const fhcrc = "gzip header CRC (FHCRC) is not supported";
const char *const from_terminal = "compressed data is not read from a terminal";

const stdin_case stdin_cases[] = {
    {"piped_no_operand", {}, source::pipe, 0, sink::pipe, gzip_text, 0, nullptr, &text},
    {"piped_dash", {"-"}, source::pipe, 0, sink::pipe, zip_text, 0, nullptr, &text},
    {"piped_dev_stdin_progress_on", {"/dev/stdin"}, source::pipe, 0, sink::terminal, gzip_text, 0, nullptr, &text},
    {"process_substitution_progress_on", {"/dev/fd/3"}, source::pipe, 3, sink::terminal, zip_text, 0, nullptr, &text},
    {"piped_test_progress_on", {"-t"}, source::pipe, 0, sink::terminal, gzip_text, 0, nullptr, &nothing},
    // From a pipe nothing is known of the file but what the library reads.
    {"piped_two_members", {}, source::pipe, 0, sink::pipe, two_members, 0, nullptr, &text},
    {"piped_refused", {"-"}, source::pipe, 0, sink::pipe, stored_zip, 1, on_pipe_refused, &nothing},
    {"piped_not_compressed", {}, source::pipe, 0, sink::pipe, plain_text, 1, on_pipe_refused, &nothing},
    {"piped_forced_zip", {"--zip"}, source::pipe, 0, sink::pipe, gzip_text, 1, forced_zip, &nothing},
    {"piped_forced_gzip", {"--gzip", "-"}, source::pipe, 0, sink::pipe, zip_text, 1, forced_gzip, &nothing},
    // Standard input on a regular file is a regular file: looked at ahead, and checked for more members.
    {"redirected_two_members", {}, source::file, 0, sink::pipe, two_members, 2, continues, &text},
    {"redirected_fhcrc", {"-"}, source::file, 0, sink::terminal, fhcrc_gzip, 1, fhcrc, &nothing},
    {"terminal", {}, source::terminal, 0, sink::pipe, no_bytes, 1, from_terminal, &nothing},
};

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
  run_result r = run_vekunzcat(c.args, o);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.message ? line("-", c.message) : "");
  EXPECT_TRUE(r.out == str(*c.out)) << r.out.size() << " bytes written, " << c.out->size() << " expected";
}

INSTANTIATE_TEST_SUITE_P(cases, standard_input, ::testing::ValuesIn(stdin_cases),
                         [](const auto &test) { return std::string(test.param.name); });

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

} // namespace
