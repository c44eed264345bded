// test_vekunzcat_readerror.cpp - vekunzcat when reading its input fails (EIO from an offset on, failread.c
// preloaded): every byte that decodes before the fault is written, whatever -b is, from a file and from a pipe, and
// the message names the read error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// The shim in the child, through the emulator that runs the child when there is one. A sanitized child has its
// run-time first among its libraries unless told that the shim may come before it.
std::vector<std::string> fault_at(size_t offset, bool once) {
  bool emulated = std::vector<std::string>{VEKUNZCAT_COMMAND}.size() > 1;
  std::string lib = std::string("LD_PRELOAD=") + VEKUNZ_FAILREAD;
  std::vector<std::string> env = {"VEKUNZ_EIO_AT=" + std::to_string(offset), emulated ? "QEMU_SET_ENV=" + lib : lib};
  if (once)
    env.push_back("VEKUNZ_EIO_ONCE=1");
  const char *asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
  return env;
}

// Made when a test needs them: every test of the program runs in a process of its own.
const bytes &first() {
  static const bytes b = gzip_of(text);
  return b;
}
const bytes &second() {
  static const bytes b = gzip_of(text_data(1600000));
  return b;
}
// A large second member, its transient fault long after its start: the input ends at the fault all the same.
const bytes &large_second() {
  static const bytes b = gzip_of(random_bytes(5 << 20, 3), 1);
  return b;
}
// One member of 20 MiB of random data, as a device that goes away in its middle has.
const bytes &random_20mib() {
  static const bytes b = gzip_of(random_bytes(20 << 20, 4), 6);
  return b;
}

// The files the faults are in: first() then second() or large_second(), or random_20mib() alone.
enum class file { two, two_large, one_random_20mib };

struct fault_case {
  const char *name;
  file in;
  size_t member; // the member the fault is in, 0 or 1
  size_t offset; // where in it
  bool from_end; // the offset counts from the member's end
  bool once;     // a transient fault: the read after it would succeed
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

const fault_case fault_cases[] = {
    {"at_the_first_byte", file::two, 0, 0, false, false},
    {"at_the_second_byte", file::two, 0, 1, false, false},
    {"early_in_the_first_member", file::two, 0, 1000, false, false},
    {"in_the_middle_of_the_second", file::two, 1, 100000, false, false},
    {"in_the_first_members_trailer", file::two, 0, 4, true, false},
    {"at_the_end_of_the_first_member", file::two, 0, 0, true, false},
    {"transient_in_the_second", file::two, 1, 100000, false, true},
    {"transient_late_in_a_large_second", file::two_large, 1, (9 << 19) + 1000, false, true},
    // From byte 15,000,001 on, every read fails: the bytes before it are read once, and never again.
    {"persistent_in_a_20_mib_member", file::one_random_20mib, 0, 15000000, false, false},
};

class read_error : public ::testing::TestWithParam<fault_case> {};

TEST_P(read_error, writes_every_byte_before_it) {
  const fault_case &c = GetParam();
  std::vector<const bytes *> members = {&random_20mib()};
  if (c.in != file::one_random_20mib)
    members = {&first(), c.in == file::two_large ? &large_second() : &second()};
  const bytes &m = *members[c.member];
  size_t in_member = c.from_end ? m.size() - c.offset : c.offset;
  size_t offset = (c.member == 1 ? first().size() : 0) + in_member;
  bytes content;
  for (const bytes *b : members)
    content = with(content, *b);
  // What zlib decodes of the bytes before the fault.
  bytes want = c.member == 1 ? with(text, zlib_prefix(cut(m, in_member))) : zlib_prefix(cut(m, in_member));
  tempfile f(content);
  for (const char *size : {"1", "7", "4096", "64K", "1M", "1G"})
    for (bool piped : {false, true}) {
      run_options o;
      o.env = fault_at(offset, c.once);
      std::vector<std::string> args = {"-b", size};
      if (piped) {
        o.in = source::pipe;
        o.in_data = str(content);
      } else
        args.push_back(f.path());
      run_result r = run_vekunzcat(args, o);
      SCOPED_TRACE(std::string(piped ? "piped -b " : "-b ") + size);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out == str(want)) << r.out.size() << " bytes written, " << want.size() << " expected";
      EXPECT_EQ(r.err, line(piped ? "-" : f.path(), "cannot read: Input/output error"));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, read_error, ::testing::ValuesIn(fault_cases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
