// test_vekunzcat_members.cpp - vekunzcat on gzip files that go on after their first member.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// ---- No silent loss: a regular gzip file that goes on after its first member is a warning.

struct loss_case {
  const char *name;
  std::function<bytes()> content;
  const bytes *first; // what the first member holds
  bool warns;
};

void PrintTo(const loss_case &c, std::ostream *os) { *os << c.name; }

const bytes junk = {'j', 'u', 'n', 'k'};

const loss_case loss_cases[] = {
    {"one_member", [] { return gzip_of(text); }, &text, false},
    {"two_members", two_members, &text, true},
    {"junk_after_member", [] { return cat(gzip_of(text), junk); }, &text, true},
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

} // namespace
