// test_vekunzcat_zcat.cpp - vekunzcat used as zcat is: standard input and pipes, files that go on after their first
// member, the reason for a refused file, zip64 members, progress on a terminal, the options, the listing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <regex>

#include "testutil.h"
#include "vekunzcat_run.h"

namespace {

std::string str(const bytes &b) { return std::string(b.begin(), b.end()); }

bytes cat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes cut(bytes b, size_t size) {
  b.resize(size);
  return b;
}

std::string line(const std::string &name, const std::string &what) { return "vekunzcat: " + name + ": " + what + "\n"; }

const bytes text = text_data(100000);
const bytes small = text_data(6000);
const bytes big = text_data(4 << 20);
const bytes nothing;

// One zip member as a writer makes it, with its central directory and end record.
struct zip_entry {
  std::string name = "data1";
  uint16_t flags = 0;
  uint16_t method = 8;
  descriptor desc = descriptor::none;
  bool zip64 = false; // sizes 0xFFFFFFFF, the real ones in zip64 fields (all zeros in the header when they follow)
  bool zip64_field_only = false; // a zip64 field beside the real sizes
  bytes extra;                   // more of the local header's extra field
  bool zip64_end = false;        // the directory found through a zip64 end record
  uint32_t listed_at = 0;        // the local header offset the directory gives
};

bytes zip_end(uint16_t entries, uint32_t dirsize, uint32_t dirat) {
  bytes e;
  put_le(e, 0x06054B50, 4);
  put_le(e, 0, 4);
  put_le(e, entries, 2);
  put_le(e, entries, 2);
  put_le(e, dirsize, 4);
  put_le(e, dirat, 4);
  put_le(e, 0, 2);
  return e;
}

bytes zip_archive(const bytes &d, const zip_entry &e = {}) {
  bytes data = e.method == 8 ? deflate_raw(d) : d;
  uint32_t crc = crc_of(d), csize = static_cast<uint32_t>(data.size()), usize = static_cast<uint32_t>(d.size());
  bool after = e.desc != descriptor::none;
  bool wide = e.zip64 || e.zip64_field_only;
  auto zip64_field = [&](bool zeros) {
    bytes f;
    put_le(f, 1, 2);
    put_le(f, 16, 2);
    for (uint32_t v : {usize, csize}) {
      put_le(f, zeros ? 0 : v, 4);
      put_le(f, 0, 4);
    }
    return f;
  };
  bytes extra = wide ? zip64_field(after) : bytes{};
  extra.insert(extra.end(), e.extra.begin(), e.extra.end());
  uint32_t hsize = e.zip64 ? 0xFFFFFFFF : after ? 0 : usize, hcsize = e.zip64 ? 0xFFFFFFFF : after ? 0 : csize;
  bytes z;
  put_le(z, 0x04034B50, 4);
  put_le(z, wide ? 45 : 20, 2);
  put_le(z, e.flags | (after ? 0x0008 : 0), 2);
  put_le(z, e.method, 2);
  put_le(z, 0, 2);
  put_le(z, 0x21, 2);
  put_le(z, after ? 0 : crc, 4);
  put_le(z, hcsize, 4);
  put_le(z, hsize, 4);
  put_le(z, static_cast<uint32_t>(e.name.size()), 2);
  put_le(z, static_cast<uint32_t>(extra.size()), 2);
  z.insert(z.end(), e.name.begin(), e.name.end());
  z.insert(z.end(), extra.begin(), extra.end());
  z.insert(z.end(), data.begin(), data.end());
  if (e.desc == descriptor::with_signature)
    put_le(z, 0x08074B50, 4);
  if (after) {
    put_le(z, crc, 4);
    for (uint32_t v : {csize, usize}) {
      put_le(z, v, 4);
      if (e.zip64)
        put_le(z, 0, 4);
    }
  }
  uint32_t dirat = static_cast<uint32_t>(z.size());
  bytes field = wide ? zip64_field(false) : bytes{};
  put_le(z, 0x02014B50, 4);
  put_le(z, 20, 2);
  put_le(z, wide ? 45 : 20, 2);
  put_le(z, e.flags | (after ? 0x0008 : 0), 2);
  put_le(z, e.method, 2);
  put_le(z, 0, 2);
  put_le(z, 0x21, 2);
  put_le(z, crc, 4);
  put_le(z, e.zip64 ? 0xFFFFFFFF : csize, 4);
  put_le(z, e.zip64 ? 0xFFFFFFFF : usize, 4);
  put_le(z, static_cast<uint32_t>(e.name.size()), 2);
  put_le(z, static_cast<uint32_t>(field.size()), 2);
  put_le(z, 0, 2);
  put_le(z, 0, 2);
  put_le(z, 0, 2);
  put_le(z, 0, 4);
  put_le(z, e.listed_at, 4);
  z.insert(z.end(), e.name.begin(), e.name.end());
  z.insert(z.end(), field.begin(), field.end());
  uint32_t dirsize = static_cast<uint32_t>(z.size()) - dirat;
  if (!e.zip64_end)
    return cat(z, zip_end(1, dirsize, dirat));
  uint32_t end64 = static_cast<uint32_t>(z.size());
  put_le(z, 0x06064B50, 4);
  put_le(z, 44, 4);
  put_le(z, 0, 4);
  put_le(z, 45 | 45 << 16, 4);
  put_le(z, 0, 4);
  put_le(z, 0, 4);
  for (uint32_t v : {1u, 1u, dirsize, dirat}) {
    put_le(z, v, 4);
    put_le(z, 0, 4);
  }
  put_le(z, 0x07064B50, 4);
  put_le(z, 0, 4);
  put_le(z, end64, 4);
  put_le(z, 0, 4);
  put_le(z, 1, 4);
  return cat(z, zip_end(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
}

zip_entry entry(uint16_t flags, uint16_t method, std::string name = "data1") {
  zip_entry e;
  e.flags = flags;
  e.method = method;
  e.name = name;
  return e;
}

zip_entry zip64_entry(descriptor desc, bool field_only = false) {
  zip_entry e;
  e.desc = desc;
  e.zip64 = !field_only;
  e.zip64_field_only = field_only;
  return e;
}

bytes gzip_header(unsigned char method, unsigned char flg) { return {0x1F, 0x8B, method, flg, 0, 0, 0, 0, 0, 3}; }

bytes two_members() { return cat(gzip_of(text), gzip_of(small)); }

// ---- Standard input: no operand or -, /dev/stdin, a shell's <(...), each without losing a byte to a look ahead.

struct stdin_case {
  const char *name;
  std::vector<std::string> args;
  source in;
  int feed_fd;
  sink err;
  std::function<bytes()> content;
  int status;
  std::string err_text;
  std::string out;
};

void PrintTo(const stdin_case &c, std::ostream *os) { *os << c.name; }

const std::string on_pipe_refused = "not a gzip or zip file, or corrupt data";

const stdin_case stdin_cases[] = {
    {"piped_no_operand", {}, source::pipe, 0, sink::pipe, [] { return gzip_of(text); }, 0, "", str(text)},
    {"piped_dash", {"-"}, source::pipe, 0, sink::pipe, [] { return zip_of(text); }, 0, "", str(text)},
    {"piped_dev_stdin_progress_on",
     {"/dev/stdin"},
     source::pipe,
     0,
     sink::terminal,
     [] { return gzip_of(text); },
     0,
     "",
     str(text)},
    {"process_substitution_progress_on",
     {"/dev/fd/3"},
     source::pipe,
     3,
     sink::terminal,
     [] { return zip_of(text); },
     0,
     "",
     str(text)},
    {"piped_test_progress_on", {"-t"}, source::pipe, 0, sink::terminal, [] { return gzip_of(text); }, 0, "", ""},
    // From a pipe nothing is known of the file but what the library reads.
    {"piped_two_members", {}, source::pipe, 0, sink::pipe, two_members, 0, "", str(text)},
    {"piped_refused",
     {"-"},
     source::pipe,
     0,
     sink::pipe,
     [] { return zip_archive(text, entry(0, 0)); },
     1,
     line("-", on_pipe_refused),
     ""},
    {"piped_not_compressed", {}, source::pipe, 0, sink::pipe, [] { return text; }, 1, line("-", on_pipe_refused), ""},
    {"piped_forced_zip",
     {"--zip"},
     source::pipe,
     0,
     sink::pipe,
     [] { return gzip_of(text); },
     1,
     line("-", "not a zip file with a deflated first member, or corrupt data"),
     ""},
    {"piped_forced_gzip",
     {"--gzip", "-"},
     source::pipe,
     0,
     sink::pipe,
     [] { return zip_of(text); },
     1,
     line("-", "not a gzip file, or corrupt data"),
     ""},
    // Standard input on a regular file is a regular file: looked at ahead, and checked for more members.
    {"redirected_two_members",
     {},
     source::file,
     0,
     sink::pipe,
     two_members,
     2,
     line("-", "warning: only the first member was written; the file continues after it"),
     str(text)},
    {"redirected_fhcrc",
     {"-"},
     source::file,
     0,
     sink::terminal,
     [] { return gzip_wrap(deflate_raw(text), crc_of(text), 100000, 0x02); },
     1,
     line("-", "gzip header CRC (FHCRC) is not supported"),
     ""},
    {"terminal",
     {},
     source::terminal,
     0,
     sink::pipe,
     [] { return bytes{}; },
     1,
     line("-", "compressed data is not read from a terminal"),
     ""},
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
  EXPECT_EQ(r.err, c.err_text);
  EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes written, " << c.out.size() << " expected";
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

// ---- No silent loss: a regular gzip file that goes on after its first member is a warning.

struct loss_case {
  const char *name;
  std::function<bytes()> content;
  const bytes *first; // what the first member holds
  bool warns;
};

void PrintTo(const loss_case &c, std::ostream *os) { *os << c.name; }

const loss_case loss_cases[] = {
    {"one_member", [] { return gzip_of(text); }, &text, false},
    {"two_members", two_members, &text, true},
    {"junk_after_member",
     [] {
       return cat(gzip_of(text), {'j', 'u', 'n', 'k'});
     },
     &text, true},
    {"zeros_after_member", [] { return cat(gzip_of(text), bytes(512, 0)); }, &text, true},
    {"empty_member_first", [] { return cat(gzip_of({}), gzip_of(small)); }, &nothing, true},
    // The check is the file's last four bytes against the length written: a member that records the same
    // length modulo 2^32, like the same member twice, goes unnoticed.
    {"same_member_twice_unnoticed", [] { return cat(gzip_of(text), gzip_of(text)); }, &text, false},
};

class no_silent_loss : public ::testing::TestWithParam<loss_case> {};

TEST_P(no_silent_loss, more_after_the_first_member_is_a_warning) {
  const loss_case &c = GetParam();
  bytes content = c.content();
  const bytes &first = *c.first;
  tempfile f(content);
  struct how {
    std::vector<std::string> options;
    const char *warning; // null: no line even when it warns
  };
  for (const how &h :
       {how{{}, "only the first member was written; the file continues after it"},
        how{{"-t"}, "only the first member was tested; the file continues after it"}, how{{"-q"}, nullptr},
        how{{"-b", "1"}, "only the first member was written; the file continues after it"}}) {
    std::vector<std::string> args = h.options;
    args.push_back(f.path());
    run_result r = run_vekunzcat(args);
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.status, c.warns ? 2 : 0);
    EXPECT_EQ(r.err, c.warns && h.warning ? line(f.path(), std::string("warning: ") + h.warning) : "");
    EXPECT_TRUE(r.out == (h.options == std::vector<std::string>{"-t"} ? "" : str(first)));
  }
  // From a pipe the rest of the file cannot be told: the member alone is verified.
  run_options o;
  o.in = source::pipe;
  o.in_data = str(content);
  run_result r = run_vekunzcat({}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == str(first));
}

INSTANTIATE_TEST_SUITE_P(cases, no_silent_loss, ::testing::ValuesIn(loss_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// ---- Valid files the library does not read, and files that are no container: each named for its reason.

struct reason_case {
  const char *name;
  std::function<bytes()> content;
  std::vector<std::string> options;
  std::string reason;
};

void PrintTo(const reason_case &c, std::ostream *os) { *os << c.name; }

const reason_case reason_cases[] = {
    {"zip_utf8_names",
     [] { return zip_archive(text, entry(0x0800, 8, "\xc3\xa4.txt")); },
     {},
     "zip member uses UTF-8 names (flag bit 11), which is not supported"},
    {"zip_stored",
     [] { return zip_archive(text, entry(0, 0)); },
     {},
     "zip member is stored (method 0), only deflated members are read"},
    {"zip_bzip2",
     [] { return zip_archive(text, entry(0, 12)); },
     {},
     "zip member uses compression method 12 (bzip2), only deflated members are read"},
    {"zip_unknown_method",
     [] { return zip_archive(text, entry(0, 77)); },
     {},
     "zip member uses compression method 77, only deflated members are read"},
    {"zip_directory_first",
     [] { return cat(zip_archive({}, entry(0, 0, "dir/")), zip_of(text)); },
     {},
     "the first zip entry is a directory, not a deflated member"},
    {"zip_script_prefix",
     [] {
       std::string script = "#!/bin/sh\nexec unpack \"$0\"\n";
       return cat(bytes(script.begin(), script.end()), zip_archive(text));
     },
     {},
     "data before the first zip record"},
    {"zip_script_prefix_forced",
     [] { return cat(bytes(100, '#'), zip_archive(text)); },
     {"--zip"},
     "data before the first zip record"},
    {"zip_empty_archive", [] { return zip_end(0, 0, 0); }, {}, "empty zip archive"},
    {"zip_encrypted",
     [] { return zip_archive(text, entry(0x0001, 8)); },
     {},
     "zip member is encrypted (flag bit 0), which is not supported"},
    {"zip_flag_bit_5",
     [] { return zip_archive(text, entry(0x0020, 8)); },
     {},
     "zip member has general purpose flag bits 0x0020 set, which are not supported"},
    {"zip_utf8_and_bit_4",
     [] { return zip_archive(text, entry(0x0810, 8)); },
     {},
     "zip member has general purpose flag bits 0x0810 set, which are not supported"},
    {"zip_utf8_before_stored",
     [] { return zip_archive(text, entry(0x0800, 0)); },
     {},
     "zip member uses UTF-8 names (flag bit 11), which is not supported"},
    {"zip_name_and_extra_too_long",
     [] {
       zip_entry e;
       e.extra = bytes(65506 - e.name.size(), 0);
       return zip_archive(text, e);
     },
     {},
     "zip member's name and extra field are longer than 65505 bytes, which is not supported"},
    {"zip_header_cut", [] { return cut(zip_archive(text), 20); }, {}, "the file ends inside the zip local header"},
    {"zip_name_cut", [] { return cut(zip_archive(text), 32); }, {}, "the file ends inside the zip local header"},
    {"gzip_fhcrc",
     [] { return gzip_wrap(deflate_raw(text), crc_of(text), 100000, 0x02); },
     {},
     "gzip header CRC (FHCRC) is not supported"},
    {"gzip_reserved_flag",
     [] { return cat(gzip_header(8, 0x20), deflate_raw(text)); },
     {},
     "gzip header has reserved flag bits set (0x20)"},
    {"gzip_method_7",
     [] { return cat(gzip_header(7, 0), deflate_raw(text)); },
     {},
     "gzip member uses compression method 7, only deflate (8) is read"},
    {"gzip_magic_only",
     [] {
       return bytes{0x1F, 0x8B};
     },
     {},
     "the file ends inside the gzip header"},
    {"gzip_fixed_fields_cut", [] { return cut(gzip_of(text), 7); }, {}, "the file ends inside the gzip header"},
    {"gzip_name_cut",
     [] { return cut(gzip_wrap(deflate_raw(text), 0, 0, 0x0C), 16); },
     {},
     "the file ends inside the gzip header"},
    {"gzip_extra_cut",
     [] { return cut(gzip_wrap(deflate_raw(text), 0, 0, 0x04), 13); },
     {},
     "the file ends inside the gzip header"},
    {"not_compressed", [] { return text; }, {}, "not a gzip or zip file"},
    {"empty", [] { return bytes{}; }, {}, "empty file"},
    {"zip_as_gzip", [] { return zip_of(text); }, {"--gzip"}, "not a gzip file"},
    {"gzip_as_zip", [] { return gzip_of(text); }, {"--zip"}, "not a zip file"},
};

class refused : public ::testing::TestWithParam<reason_case> {};

TEST_P(refused, says_why) {
  const reason_case &c = GetParam();
  tempfile f(c.content());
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
  EXPECT_EQ(r.err, line(f.path(), std::to_string(c.content().size()) + " -> 0 bytes, " + c.reason));
}

INSTANTIATE_TEST_SUITE_P(cases, refused, ::testing::ValuesIn(reason_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// ---- zip64: the data is decoded and written, but the library checks its length against a field that does not
// hold it, so the result is an error with its own line.

struct zip64_case {
  const char *name;
  zip_entry e;
  bool verifies;
};

void PrintTo(const zip64_case &c, std::ostream *os) { *os << c.name; }

const zip64_case zip64_cases[] = {
    {"sizes_in_zip64_field", zip64_entry(descriptor::none), false},
    {"descriptor_with_signature", zip64_entry(descriptor::with_signature), false},
    {"descriptor_without_signature", zip64_entry(descriptor::without_signature), false},
    // A zip64 field beside sizes that fit leaves the library its length: verified.
    {"zip64_field_beside_real_sizes", zip64_entry(descriptor::none, true), true},
};

class zip64_member : public ::testing::TestWithParam<zip64_case> {};

TEST_P(zip64_member, is_written_and_named) {
  const zip64_case &c = GetParam();
  tempfile f(zip_archive(text, c.e));
  run_result r = run_vekunzcat({f.path()});
  EXPECT_EQ(r.status, c.verifies ? 0 : 1);
  EXPECT_EQ(r.err,
            c.verifies ? "" : line(f.path(), "zip64 member: the data was written but its length cannot be verified"));
  EXPECT_TRUE(r.out == str(text));
  r = run_vekunzcat({"-t", f.path()});
  EXPECT_EQ(r.status, c.verifies ? 0 : 1);
  EXPECT_EQ(r.err,
            c.verifies ? "" : line(f.path(), "zip64 member: the data was decoded but its length cannot be verified"));
  r = run_vekunzcat({"-l", f.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("       100000  "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(cases, zip64_member, ::testing::ValuesIn(zip64_cases),
                         [](const auto &test) { return std::string(test.param.name); });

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
  std::function<bytes()> content;
  std::vector<std::string> options;
  stall how; // input: the file comes through standard input
  sink out;
  bool percent; // lines show a percentage and a bar
  int status;
  std::string rest; // regex of what follows the blanked line; "FILE" stands for the name
};

void PrintTo(const progress_case &c, std::ostream *os) { *os << c.name; }

bytes cut_with_garbage_size(bytes g, size_t size) {
  g.resize(size);
  for (size_t i = g.size() - 4; i < g.size(); i++)
    g[i] = 0xFF;
  return g;
}

const progress_case progress_cases[] = {
    {"gzip", [] { return gzip_of(big, 1); }, {}, stall::output, sink::pipe, true, 0, ""},
    {"zip", [] { return zip_of(big, 1); }, {}, stall::output, sink::pipe, false, 0, ""},
    // The last member's size is exceeded at once: no percentage.
    {"gzip_two_members",
     [] { return cat(gzip_of(big, 1), gzip_of(small)); },
     {},
     stall::output,
     sink::pipe,
     false,
     2,
     "vekunzcat: FILE: warning: only the first member was written; the file continues after it\n"},
    // Cut in its data, the file ends in four bytes that record far more than deflate can expand to.
    {"impossible_total",
     [] { return cut_with_garbage_size(gzip_of(random_bytes(4 << 20)), 3 << 20); },
     {},
     stall::output,
     sink::pipe,
     false,
     1,
     "vekunzcat: FILE: corrupt or truncated data after [0-9]+ bytes\n"},
    // -t writes nothing, so a terminal on standard output leaves the default on.
    {"test_from_pipe", [] { return gzip_of(big, 1); }, {"-t"}, stall::input, sink::terminal, false, 0, ""},
    {"pipe_cut",
     [] { return cut(gzip_of(big, 1), 100000); },
     {"-t"},
     stall::input,
     sink::pipe,
     false,
     1,
     "vekunzcat: -: corrupt or truncated data after [0-9]+ bytes\n"},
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
    EXPECT_TRUE(std::regex_match(l, std::regex(std::regex_replace(name, std::regex("[.]"), "\\.") + ": " +
                                               progress_stats + (c.percent ? progress_bar : ""))))
        << l;
  EXPECT_TRUE(p.cleared) << r.err;
  EXPECT_TRUE(std::regex_match(p.rest, std::regex(std::regex_replace(c.rest, std::regex("FILE"), f.path())))) << p.rest;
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

TEST(progress, fits_the_terminal) {
  tempfile gz(gzip_of(big, 1));
  std::string path = gz.path();
  std::string dir = path.substr(0, path.rfind('/') + 1);
  std::string longname = dir;
  for (int i = 0; i < 30; i++)
    longname += "./";
  longname += path.substr(dir.size());
  run_options o;
  o.err = sink::terminal;
  o.columns = 72;
  o.out_hold_ms = stall_ms;
  run_result r = run_vekunzcat({longname}, o);
  EXPECT_EQ(r.status, 0);
  progress_output p = parse_progress(r.err);
  ASSERT_FALSE(p.lines.empty()) << r.err;
  for (const std::string &l : p.lines) {
    EXPECT_LE(l.size(), 71u) << l;
    // The name gives way from its start; the figures stay whole.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, std::regex("\\.\\.\\.(.+): " + progress_stats + progress_bar))) << l;
    std::string tail = m[1].str();
    EXPECT_TRUE(longname.size() > tail.size() && longname.substr(longname.size() - tail.size()) == tail) << l;
  }
  EXPECT_TRUE(p.cleared);
  // Too narrow for the figures, the line is cut at the terminal's edge.
  o.columns = 30;
  p = parse_progress(run_vekunzcat({longname}, o).err);
  ASSERT_FALSE(p.lines.empty());
  for (const std::string &l : p.lines)
    EXPECT_EQ(l, longname.substr(0, 29));
  EXPECT_TRUE(p.cleared);
}

// ---- Options that zcat and gzip users type.

struct option_case {
  const char *name;
  std::vector<std::string> args; // FILE stands for a gzip file of text, MEMBERS for a file of two members
  sink out;
  int status;
  std::string out_text; // regex; DATA stands for the text
  std::string err;      // FILE and MEMBERS as above
};

void PrintTo(const option_case &c, std::ostream *os) { *os << c.name; }

const std::string try_help = "Try 'vekunzcat --help' for more information.\n";
const std::string first_only = "warning: only the first member was written; the file continues after it";

const option_case option_cases[] = {
    {"c", {"-c", "FILE"}, sink::pipe, 0, "DATA", ""},
    {"stdout", {"--stdout", "FILE"}, sink::pipe, 0, "DATA", ""},
    {"test", {"--test", "FILE"}, sink::pipe, 0, "", ""},
    {"list", {"--list", "FILE"}, sink::pipe, 0, " +compressed +uncompressed +ratio +name\n[ 0-9]+ 100000 .*\n", ""},
    {"q", {"-q", "MEMBERS"}, sink::pipe, 2, "DATA", ""},
    {"quiet", {"--quiet", "MEMBERS"}, sink::pipe, 2, "DATA", ""},
    {"q_keeps_errors",
     {"-q", "/nonexistent"},
     sink::pipe,
     1,
     "",
     "vekunzcat: /nonexistent: cannot open: No such file or directory\n"},
    {"v", {"-v", "FILE"}, sink::pipe, 0, "DATA", "vekunzcat: FILE: SIZE -> 100000 bytes, RATIO%, OK\n"},
    {"verbose",
     {"--verbose", "-t", "MEMBERS"},
     sink::pipe,
     2,
     "",
     "vekunzcat: MEMBERS: MSIZE -> 100000 bytes, MRATIO%, warning: only the first member was tested; the file "
     "continues after it\n"},
    {"v_then_q", {"-v", "-q", "MEMBERS"}, sink::pipe, 2, "DATA", ""},
    {"q_then_v",
     {"-q", "-v", "MEMBERS"},
     sink::pipe,
     2,
     "DATA",
     "vekunzcat: MEMBERS: MSIZE -> 100000 bytes, MRATIO%, " + first_only + "\n"},
    {"V", {"-V"}, sink::pipe, 0, "vekunzcat " VEKUNZ_VERSION "\n", ""},
    {"version", {"--version"}, sink::pipe, 0, "vekunzcat " VEKUNZ_VERSION "\n", ""},
    {"t_with_l", {"-tl", "FILE"}, sink::pipe, 1, "", "vekunzcat: -t and -l cannot be used together\n" + try_help},
    {"test_with_list",
     {"--list", "--test", "FILE"},
     sink::pipe,
     1,
     "",
     "vekunzcat: -t and -l cannot be used together\n" + try_help},
    {"help_with_argument",
     {"--help=x"},
     sink::pipe,
     1,
     "",
     "vekunzcat: option '--help' doesn't allow an argument\n" + try_help},
    {"unknown_short", {"-x", "FILE"}, sink::pipe, 1, "", "vekunzcat: invalid option -- 'x'\n" + try_help},
    {"unknown_in_a_cluster", {"-txq", "FILE"}, sink::pipe, 1, "", "vekunzcat: invalid option -- 'x'\n" + try_help},
    {"unknown_long", {"--bogus", "FILE"}, sink::pipe, 1, "", "vekunzcat: unrecognized option '--bogus'\n" + try_help},
    {"missing_argument",
     {"FILE", "-b"},
     sink::pipe,
     1,
     "",
     "vekunzcat: option requires an argument -- 'b'\n" + try_help},
    {"help_to_full_output",
     {"--help"},
     sink::full,
     1,
     "",
     "vekunzcat: cannot write to standard output: No space left on device\n"},
    {"version_to_full_output",
     {"-V"},
     sink::full,
     1,
     "",
     "vekunzcat: cannot write to standard output: No space left on device\n"},
    {"list_to_full_output",
     {"-l", "FILE"},
     sink::full,
     1,
     "",
     "vekunzcat: cannot write to standard output: No space left on device\n"},
};

class options : public ::testing::TestWithParam<option_case> {};

std::string replaced(std::string s, const std::string &what, const std::string &by) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + by.size()))
    s.replace(at, what.size(), by);
  return s;
}

std::string saved(size_t size, size_t usize) {
  char r[32];
  snprintf(r, sizeof r, "%.1f", 100.0 * (static_cast<double>(usize) - static_cast<double>(size)) / usize);
  return r;
}

TEST_P(options, as_gzip_users_know_them) {
  const option_case &c = GetParam();
  bytes gz = gzip_of(text), members = two_members();
  tempfile f(gz), m(members);
  std::vector<std::string> args;
  for (const std::string &a : c.args)
    args.push_back(a == "FILE" ? f.path() : a == "MEMBERS" ? m.path() : a);
  run_options o;
  o.out = c.out;
  run_result r = run_vekunzcat(args, o);
  EXPECT_EQ(r.status, c.status);
  std::string err = replaced(c.err, "MSIZE", std::to_string(members.size()));
  err = replaced(err, "MRATIO", saved(members.size(), text.size()));
  err = replaced(err, "SIZE", std::to_string(gz.size()));
  err = replaced(err, "RATIO", saved(gz.size(), text.size()));
  err = replaced(replaced(err, "MEMBERS", m.path()), "FILE", f.path());
  EXPECT_EQ(r.err, err);
  if (c.out_text == "DATA")
    EXPECT_TRUE(r.out == str(text));
  else
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out_text))) << r.out;
}

INSTANTIATE_TEST_SUITE_P(cases, options, ::testing::ValuesIn(option_cases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(options, help_describes_them) {
  run_result r = run_vekunzcat({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: vekunzcat [OPTION]... [FILE]...\n", 0), 0u);
  for (const char *o : {"-c, --stdout", "-t, --test", "-l, --list", "-q, --quiet", "-v, --verbose", "-V, --version",
                        "-h, --help", "--progress", "--no-progress", "--gzip", "--zip", "-b SIZE"})
    EXPECT_NE(r.out.find(o), std::string::npos) << o;
  // The check for more after the first member, and its limit.
  EXPECT_NE(r.out.find("last four bytes"), std::string::npos);
  EXPECT_NE(r.out.find("goes unnoticed"), std::string::npos);
  EXPECT_EQ(run_vekunzcat({"-h"}).out, r.out);
}

// ---- The listing: compressed size, recorded uncompressed size with its mark, ratio, name; totals.

std::string row(uint64_t size, const std::string &usize, char mark, const std::string &ratio, const std::string &name) {
  char r[512];
  snprintf(r, sizeof r, "%13llu  %13s%c %7s  %s\n", static_cast<unsigned long long>(size), usize.c_str(), mark,
           ratio.c_str(), name.c_str());
  return r;
}

const std::string list_header = "   compressed   uncompressed    ratio  name\n";

TEST(list, columns_and_totals) {
  zip_entry after;
  after.desc = descriptor::with_signature;
  bytes gz = gzip_of(text), zip = zip_archive(small), desc = zip_archive(small, after),
        z64 = zip_archive(text, zip64_entry(descriptor::none)),
        later = zip_archive(text, zip64_entry(descriptor::without_signature)), stored = zip_archive(text, entry(0, 0));
  tempfile a(gz), b(zip), c(desc), d(z64), e(later), s(stored);
  run_result r = run_vekunzcat({"-l", a.path(), b.path(), c.path(), d.path(), e.path(), s.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  uint64_t total = gz.size() + zip.size() + desc.size() + z64.size() + later.size() + stored.size();
  uint64_t utotal = 4 * text.size() + 2 * small.size();
  // A zip member's sizes come from its header, its zip64 field, or the central directory when they follow the data.
  // A member the library refuses is listed all the same.
  EXPECT_EQ(r.out, list_header + row(gz.size(), "100000", ' ', saved(gz.size(), 100000) + "%", a.path()) +
                       row(zip.size(), "6000", ' ', saved(zip.size(), 6000) + "%", b.path()) +
                       row(desc.size(), "6000", ' ', saved(desc.size(), 6000) + "%", c.path()) +
                       row(z64.size(), "100000", ' ', saved(z64.size(), 100000) + "%", d.path()) +
                       row(later.size(), "100000", ' ', saved(later.size(), 100000) + "%", e.path()) +
                       row(stored.size(), "100000", ' ', saved(stored.size(), 100000) + "%", s.path()) +
                       row(total, std::to_string(utotal), ' ', saved(total, utotal) + "%", "(totals)"));
  // One file: no totals.
  r = run_vekunzcat({"-l", a.path()});
  EXPECT_EQ(r.out, list_header + row(gz.size(), "100000", ' ', saved(gz.size(), 100000) + "%", a.path()));
}

TEST(list, marks_a_size_that_may_not_be_the_whole) {
  // Large enough to hold 4 GiB, a file's recorded size is only the size modulo 2^32: an exactly-4-GiB file
  // records 0.
  bytes noise = random_bytes(4200000);
  bytes large = gzip_wrap(deflate_raw(noise, 1), crc_of(noise), 0);
  // Cut in its data, a file ends in bytes that record more than deflate can expand it to.
  bytes g = cut(gzip_of(random_bytes(50000)), 40000);
  for (size_t i = g.size() - 4; i < g.size(); i++)
    g[i] = 0x7F;
  // Sizes that follow the data, and no central directory to find them in.
  bytes unknown = zip_of(small, 6, descriptor::with_signature);
  tempfile a(large), b(g), c(unknown), d(gzip_of(small));
  run_result r = run_vekunzcat({"-l", a.path(), b.path(), c.path(), d.path()});
  EXPECT_EQ(r.status, 0);
  uint64_t total = large.size() + g.size() + unknown.size() + gzip_of(small).size();
  EXPECT_EQ(r.out, list_header + row(large.size(), "0", '+', "-", a.path()) +
                       row(g.size(), "2139062143", '?', "-", b.path()) + row(unknown.size(), "-", ' ', "-", c.path()) +
                       row(gzip_of(small).size(), "6000", ' ', saved(gzip_of(small).size(), 6000) + "%", d.path()) +
                       row(total, "6000", '+', "-", "(totals)") +
                       "+ modulo 2^32: the file is large enough to hold 4 GiB or more\n"
                       "? more than deflate can expand the file to: not the size of one gzip member\n");
}

TEST(list, files_it_cannot_list) {
  tempfile plain(text), gz(gzip_of(text)), cutzip(cut(zip_of(text), 20));
  run_result r = run_vekunzcat({"-l", plain.path(), "/nonexistent", "/", cutzip.path(), gz.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line(plain.path(), "not a gzip or zip file") +
                       line("/nonexistent", "cannot open: No such file or directory") + line("/", "is a directory") +
                       line(cutzip.path(), "the file ends inside the zip local header"));
  EXPECT_EQ(r.out, list_header +
                       row(gzip_of(text).size(), "100000", ' ', saved(gzip_of(text).size(), 100000) + "%", gz.path()));
  // From a pipe the sizes at the end cannot be read ahead; a regular file on standard input can.
  run_options o;
  o.in = source::pipe;
  o.in_data = str(gzip_of(text));
  r = run_vekunzcat({"-l"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line("-", "not a regular file: its recorded sizes cannot be read ahead"));
  o.in = source::file;
  o.in_path = gz.path();
  r = run_vekunzcat({"-l", "-"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            list_header + row(gzip_of(text).size(), "100000", ' ', saved(gzip_of(text).size(), 100000) + "%", "-"));
  o.in = source::terminal;
  r = run_vekunzcat({"-l"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line("-", "compressed data is not read from a terminal"));
}

TEST(list, sizes_from_the_central_directory) {
  // Sizes that follow the data are taken from the directory, which a zip64 end record may point to; a directory
  // whose first entry is not the member at the start of the file gives none.
  zip_entry through64, elsewhere;
  through64.desc = elsewhere.desc = descriptor::with_signature;
  through64.zip64_end = true;
  elsewhere.listed_at = 1234;
  bytes a = zip_archive(text, through64), b = zip_archive(text, elsewhere);
  tempfile fa(a), fb(b);
  run_result r = run_vekunzcat({"-l", fa.path(), fb.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, list_header + row(a.size(), "100000", ' ', saved(a.size(), 100000) + "%", fa.path()) +
                       row(b.size(), "-", ' ', "-", fb.path()) +
                       row(a.size() + b.size(), "100000", '+', "-", "(totals)"));
  // The library reads the member all the same.
  r = run_vekunzcat({"-t", fa.path(), fb.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(list, closed_pipe_ends_quietly) {
  tempfile gz(gzip_of(small));
  std::vector<std::string> args = {"-l"};
  for (int i = 0; i < 2000; i++)
    args.push_back(gz.path());
  run_options o;
  o.out_limit = 100;
  run_result r = run_vekunzcat(args, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

} // namespace
