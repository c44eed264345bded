// test_vekunzcat_zip64.cpp - vekunzcat on zip64 members: written, and their length named as unverifiable.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// ---- zip64: the data is decoded and written, but the library checks its length against a field that does not
// hold it, so the result is an error with its own line.

struct zip64_case {
  const char *name;
  zip_fields e;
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

const char *const unverified = "zip64 member: the data decoded, but its length is recorded where it is not read";

class zip64_member : public ::testing::TestWithParam<zip64_case> {};

TEST_P(zip64_member, is_written_and_named) {
  const zip64_case &c = GetParam();
  tempfile f(zip_archive(text, c.e));
  run_result r = run_vekunzcat({f.path()});
  EXPECT_EQ(r.status, c.verifies ? 0 : 1);
  EXPECT_EQ(r.err, c.verifies ? "" : line(f.path(), unverified));
  EXPECT_TRUE(r.out == str(text));
  r = run_vekunzcat({"-t", f.path()});
  EXPECT_EQ(r.status, c.verifies ? 0 : 1);
  EXPECT_EQ(r.err, c.verifies ? "" : line(f.path(), unverified));
  r = run_vekunzcat({"-l", f.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("       100000  "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(cases, zip64_member, ::testing::ValuesIn(zip64_cases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
