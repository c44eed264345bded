// test_vekunzcat_refused.cpp - vekunzcat names the reason for each file the library does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headercases.h"
#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// The rows of the header table that mean something to vekunzcat: a file it refuses with its reason, or writes.
std::vector<header_case> cat_cases() {
  std::vector<header_case> v;
  for (header_case &c : header_cases())
    if (c.cat.applies)
      v.push_back(std::move(c));
  return v;
}

// The option that selects the container as the row's selector does.
std::vector<std::string> selecting(int ztype) {
  if (ztype == VEKUNZ_ZIP)
    return {"--zip"};
  if (ztype == VEKUNZ_GZIP)
    return {"--gzip"};
  return {};
}

class refused : public ::testing::TestWithParam<header_case> {};

TEST_P(refused, says_why) {
  const header_case &c = GetParam();
  const std::vector<std::string> option = selecting(c.ztype);
  tempfile f(c.file);
  if (c.cat.refusal.empty()) { // a header that vekunzcat reads as the library does
    std::vector<std::string> how = option;
    how.push_back(f.path());
    run_result r = run_vekunzcat(how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, str(hc_data()));
    return;
  }
  for (std::vector<std::string> how : {std::vector<std::string>{}, {"-t"}, {"-b", "1"}}) {
    how.insert(how.end(), option.begin(), option.end());
    how.push_back(f.path());
    run_result r = run_vekunzcat(how);
    SCOPED_TRACE(how[0]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line(f.path(), c.cat.refusal));
    EXPECT_EQ(r.out, "");
  }
  std::vector<std::string> verbose = {"-v"};
  verbose.insert(verbose.end(), option.begin(), option.end());
  verbose.push_back(f.path());
  run_result r = run_vekunzcat(verbose);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line(f.path(), std::to_string(c.file.size()) + " -> 0 bytes, " + c.cat.refusal));
}

INSTANTIATE_TEST_SUITE_P(cases, refused, ::testing::ValuesIn(cat_cases()),
                         [](const auto &test) { return test.param.name; });

} // namespace
