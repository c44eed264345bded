// test_vekunzcat_progress.cpp - vekunzcat's progress line on a terminal: when it shows, what it shows, how it fits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "textmatch.h"
#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

const bytes big = text_data(4 << 20);

// ---- Progress on a terminal. A file is made to take more than a second without any timing in the test: the
// output is not read for 1.5 s once it starts (the writer blocks on the full pipe), or the input pipe stops for
// 1.5 s once its first part has been taken. Either way the file has taken at least that long.

const int stall_ms = 1500;

// What a progress output holds: the lines shown, whether the last one was blanked, and what came after.
struct progress_output {
  std::vector<std::string> lines;
  bool cleared = false;
  std::string rest;
};

progress_output parse_progress(const std::string &err) {
  progress_output p;
  size_t at = 0;
  while (at < err.size() && err[at] == '\r') {
    size_t end = err.find('\r', at + 1);
    std::string seg = err.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    size_t text_end = seg.find_last_not_of(' ');
    if (text_end == std::string::npos && end != std::string::npos) {
      // Spaces and a carriage return: the blanking of the line shown.
      p.cleared = !p.lines.empty() && seg.size() >= p.lines.back().size();
      at = end + 1;
      break;
    }
    p.lines.push_back(seg.substr(0, text_end + 1));
    at = end == std::string::npos ? err.size() : end;
  }
  p.rest = err.substr(at);
  return p;
}

const std::string progress_stats = "[0-9.]+ (B|KiB|MiB|GiB|TiB), [0-9.]+ (B|KiB|MiB|GiB|TiB)/s";
const std::string progress_bar = ", +[0-9]+% \\[[#.]{20}\\]";

enum class stall { output, input };

struct progress_case {
  const char *name;
  bytes (*content)();
  std::vector<std::string> options;
  stall how; // input: the file comes through standard input
  sink out;
  bool percent; // lines show a percentage and a bar
  int status;
  const char *rest; // regex of what follows the blanked line; "FILE" stands for the name
};

void PrintTo(const progress_case &c, std::ostream *os) { *os << c.name; }

bytes cut_with_garbage_size(bytes g, size_t size) {
  g.resize(size);
  for (size_t i = g.size() - 4; i < g.size(); i++)
    g[i] = 0xFF;
  return g;
}

bytes big_gzip() { return gzip_of(big, 1); }
bytes big_zip() { return zip_of(big, 1); }
bytes big_then_small() { return with(gzip_of(big, 1), gzip_of(small)); }
// Cut in its data, the file ends in four bytes that record far more than deflate can expand to.
bytes impossible_total() { return cut_with_garbage_size(gzip_of(random_bytes(4 << 20)), 3 << 20); }
bytes big_gzip_cut() { return cut(gzip_of(big, 1), 100000); }

const char *const corrupt =
    "vekunzcat: FILE: the compressed data ends early: the file is truncated after [0-9]+ bytes\n";
const char *const corrupt_pipe =
    "vekunzcat: -: the compressed data ends early: the file is truncated after [0-9]+ bytes\n";

const progress_case progress_cases[] = {
    {"gzip", big_gzip, {}, stall::output, sink::pipe, true, 0, ""},
    {"zip", big_zip, {}, stall::output, sink::pipe, false, 0, ""},
    // The last member's size is exceeded at once: no percentage.
    {"gzip_two_members", big_then_small, {}, stall::output, sink::pipe, false, 0, ""},
    {"impossible_total", impossible_total, {}, stall::output, sink::pipe, false, 1, corrupt},
    // -t writes nothing, so a terminal on standard output leaves the default on.
    {"test_from_pipe", big_gzip, {"-t"}, stall::input, sink::terminal, false, 0, ""},
    {"pipe_cut", big_gzip_cut, {"-t"}, stall::input, sink::pipe, false, 1, corrupt_pipe},
};

class progress : public ::testing::TestWithParam<progress_case> {};

TEST_P(progress, shows_after_a_second_and_is_blanked) {
  const progress_case &c = GetParam();
  bytes content = c.content();
  tempfile f(content);
  std::string name = c.how == stall::input ? "-" : f.path();
  std::vector<std::string> args = c.options;
  run_options o;
  o.err = sink::terminal;
  o.out = c.out;
  if (c.how == stall::input) {
    o.in = source::pipe;
    o.in_data = str(content);
    o.feed_pause_at = 50000;
    o.feed_pause_ms = stall_ms;
  } else {
    o.out_hold_ms = stall_ms;
    args.push_back(f.path());
  }
  run_result r = run_vekunzcat(args, o);
  EXPECT_EQ(r.status, c.status);
  progress_output p = parse_progress(r.err);
  ASSERT_FALSE(p.lines.empty()) << r.err;
  for (const std::string &l : p.lines)
    EXPECT_TRUE(full_match(l, replaced(name, ".", "\\.") + ": " + progress_stats + (c.percent ? progress_bar : "")))
        << l;
  EXPECT_TRUE(p.cleared) << r.err;
  EXPECT_TRUE(full_match(p.rest, replaced(c.rest, "FILE", f.path()))) << p.rest;
}

INSTANTIATE_TEST_SUITE_P(cases, progress, ::testing::ValuesIn(progress_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(progress, nothing_after_a_closed_pipe) {
  tempfile gz(gzip_of(big, 1));
  run_options o;
  o.err = sink::terminal;
  o.out_limit = 1000;
  run_result r = run_vekunzcat({gz.path()}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Shown before the reader went: blanked, and nothing more.
  o.out_limit = 1 << 20;
  o.out_hold_ms = stall_ms;
  r = run_vekunzcat({gz.path()}, o);
  EXPECT_EQ(r.status, 0);
  progress_output p = parse_progress(r.err);
  EXPECT_FALSE(p.lines.empty()) << r.err;
  EXPECT_TRUE(p.cleared) << r.err;
  EXPECT_EQ(p.rest, "");
}

TEST(progress, none_for_files_done_within_a_second) {
  std::vector<std::unique_ptr<tempfile>> files;
  std::vector<std::string> args;
  for (int i = 0; i < 40; i++) {
    files.push_back(std::make_unique<tempfile>(i % 2 ? gzip_of(small) : zip_of(small)));
    args.push_back(files.back()->path());
  }
  run_options o;
  o.err = sink::terminal;
  run_result r = run_vekunzcat(args, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  args.insert(args.begin(), "-t");
  EXPECT_EQ(run_vekunzcat(args, o).err, "");
  o.err = sink::pipe;
  args[0] = "--progress";
  EXPECT_EQ(run_vekunzcat(args, o).err, "");
}

TEST(progress, off_by_default_unless_standard_error_is_a_terminal_and_output_is_not) {
  run_options o;
  o.in = source::pipe;
  o.in_data = str(gzip_of(big, 1));
  o.feed_pause_at = 50000;
  o.feed_pause_ms = stall_ms;
  struct how {
    std::vector<std::string> args;
    sink out, err;
  };
  for (const how &h : {how{{}, sink::terminal, sink::terminal}, how{{}, sink::pipe, sink::pipe},
                       how{{"-t"}, sink::pipe, sink::pipe}, how{{"--no-progress"}, sink::pipe, sink::terminal},
                       how{{"--no-progress", "-t"}, sink::terminal, sink::terminal}}) {
    o.out = h.out;
    o.err = h.err;
    run_result r = run_vekunzcat(h.args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  // Asked for, it shows on a pipe too.
  o.err = sink::pipe;
  o.out = sink::pipe;
  progress_output p = parse_progress(run_vekunzcat({"--progress"}, o).err);
  EXPECT_FALSE(p.lines.empty());
  EXPECT_TRUE(p.cleared);
}

// The columns a line takes: one for each character (the names here have no wide ones).
size_t columns_of(const std::string &l) {
  size_t n = 0;
  for (unsigned char c : l)
    n += (c & 0xC0) != 0x80;
  return n;
}

// A narrow terminal cuts the name from its start, at a character, then drops the bar, then the rate: the size and the
// percentage stay.
TEST(progress, fits_the_terminal) {
  tempfile gz(gzip_of(big, 1));
  std::string path = gz.path();
  std::string dir = path.substr(0, path.rfind('/') + 1);
  std::string longname = dir;
  for (int i = 0; i < 30; i++)
    longname += "./";
  longname += path.substr(dir.size());
  // 40 columns in 100 bytes: with the file's own name, 122 bytes, within what every file system takes for a name.
  std::string utf8part;
  for (int i = 0; i < 20; i++)
    utf8part += "\xc3\xa4\xe2\x82\xac";
  std::string utf8name = beside(gz, utf8part, ".gz");
  templink utf8link(gz, utf8name);
  ASSERT_TRUE(utf8link.made()) << std::strerror(errno);
  const std::string size = "[0-9.]+ (B|KiB|MiB|GiB|TiB)", percent = ", +[0-9]+%";
  struct width {
    const std::string *name;
    unsigned short columns;
    std::string figures;
  };
  for (const width &w :
       {width{&longname, 72, ": " + progress_stats + progress_bar},
        width{&utf8name, 40, ": " + progress_stats + percent}, width{&longname, 30, ": " + size + percent}}) {
    run_options o;
    o.err = sink::terminal;
    o.columns = w.columns;
    o.out_hold_ms = stall_ms;
    run_result r = run_vekunzcat({*w.name}, o);
    SCOPED_TRACE(w.columns);
    EXPECT_EQ(r.status, 0);
    progress_output p = parse_progress(r.err);
    ASSERT_FALSE(p.lines.empty()) << r.err;
    for (const std::string &l : p.lines) {
      EXPECT_LE(columns_of(l), w.columns - 1u) << l;
      std::vector<std::string> m;
      ASSERT_TRUE(full_match(l, "\\.\\.\\.(.+)" + w.figures, &m)) << l;
      std::string tail = m[0];
      EXPECT_TRUE(w.name->size() > tail.size() && w.name->substr(w.name->size() - tail.size()) == tail) << l;
      EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80u) << l;
    }
    EXPECT_TRUE(p.cleared);
  }
}

// The name is shown escaped, as in every line vekunzcat prints.
TEST(progress, shows_the_name_escaped) {
  tempfile gz(gzip_of(big, 1));
  std::string name = beside(gz, "new\nline\x1b[31m\xff", ".gz");
  std::string shown = beside(gz, "new\\nline\\x1B[31m\\xFF", ".gz");
  templink named(gz, name);
  ASSERT_TRUE(named.made()) << std::strerror(errno);
  run_options o;
  o.err = sink::terminal;
  o.columns = 200;
  o.out_hold_ms = stall_ms;
  run_result r = run_vekunzcat({name}, o);
  EXPECT_EQ(r.status, 0);
  progress_output p = parse_progress(r.err);
  ASSERT_FALSE(p.lines.empty()) << r.err;
  for (const std::string &l : p.lines)
    EXPECT_EQ(l.rfind(shown + ": ", 0), 0u) << l;
}

} // namespace
