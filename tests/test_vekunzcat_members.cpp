// test_vekunzcat_members.cpp - vekunzcat on gzip files of several members: every member decoded, in order, from a
// file and from a pipe; zeros after the last member ignored, other data a warning, a damaged member an error once
// the members before it are written.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

const bytes noise = random_bytes(150000, 7);
// Members larger than what vekunzcat keeps of its input: the end of each is found in what is left.
const bytes large = random_bytes(3 << 20, 9), large2 = random_bytes(3 << 20, 10);
const bytes junk = {'j', 'u', 'n', 'k'};

struct member_case {
  const char *name;
  bytes (*content)();
  bytes (*out)(); // what is written
  int status;
  const char *message; // what follows "vekunzcat: NAME: ", null for none; %zu stands for the bytes written
  bool corrupt;        // a damaged member, of which a pipe may lose up to a read's worth
};

void PrintTo(const member_case &c, std::ostream *os) { *os << c.name; }

bytes text_small() { return with(text, small); }
bytes three() { return with(with(gzip_of(text), gzip_of(small)), gzip_of(noise, 1)); }
bytes text_small_noise() { return with(with(text, small), noise); }
bytes twice() { return with(gzip_of(text), gzip_of(text)); }
bytes text_twice() { return with(text, text); }
bytes empty_first() { return with(gzip_of({}), gzip_of(small)); }
bytes only_empty() { return with(gzip_of({}), gzip_of({})); }
bytes no_bytes() { return {}; }
// The second member's stored data holds the first member's trailer followed by a gzip signature: the first member
// still ends where it ends.
bytes stored_members() { return with(gzip_of(text), gzip_of(two_members(), 0)); }
bytes text_then_members() { return with(text, two_members()); }
// Headers of every length: an extra field, a name and a comment.
bytes named() { return with(gzip_wrap(deflate_raw(text), crc_of(text), 100000, 0x1C), gzip_of(small)); }
bytes padded() { return with(two_members(), bytes(512, 0)); }
bytes tar_padded() { return with(two_members(), bytes(10240, 0)); }
bytes empty_padded() { return with(gzip_of({}), bytes(100, 0)); }
bytes junk_after() { return with(two_members(), junk); }
bytes zeros_then_junk() { return with(with(two_members(), bytes(100, 0)), junk); }
bytes zip_after() { return with(gzip_of(text), zip_of(small)); }
bytes just_text() { return text; }
bytes large_members() { return with(with(gzip_of(large, 1), gzip_of(small)), gzip_of(large2, 1)); }
bytes large_small_large() { return with(with(large, small), large2); }
bytes damaged_second() { return with(gzip_of(text), gzip_bad_last_block(small)); }
bytes truncated_second() { return with(gzip_of(text), cut(gzip_of(noise, 1), 100000)); }
bytes text_noise_prefix() { return with(text, zlib_prefix(cut(gzip_of(noise, 1), 100000))); }
bytes crc_second() { return with(gzip_of(text), changed(gzip_of(small), 8)); }
bytes fhcrc_second() { return with(gzip_of(text), gzip_wrap(deflate_raw(small), crc_of(small), 6000, 0x02)); }
bytes method_7_third() { return with(two_members(), with(gzip_header(7, 0), deflate_raw(small))); }

const char *const trailing = "warning: trailing data after the last member, ignored";
const char *const corrupt = "corrupt or truncated data after %zu bytes";
const char *const crc = "CRC-32 or length does not match: the data is damaged or the file truncated";
const char *const fhcrc = "gzip header CRC (FHCRC) is not supported";
const char *const method_7 = "gzip member uses compression method 7, only deflate (8) is read";

const member_case member_cases[] = {
    {"one_member", [] { return gzip_of(text); }, just_text, 0, nullptr, false},
    {"two_members", two_members, text_small, 0, nullptr, false},
    {"three_members", three, text_small_noise, 0, nullptr, false},
    {"same_member_twice", twice, text_twice, 0, nullptr, false},
    {"empty_member_first", empty_first, [] { return small; }, 0, nullptr, false},
    {"empty_members_only", only_empty, no_bytes, 0, nullptr, false},
    {"stored_members_inside", stored_members, text_then_members, 0, nullptr, false},
    {"extra_name_and_comment", named, text_small, 0, nullptr, false},
    {"large_members", large_members, large_small_large, 0, nullptr, false},
    {"zeros_after_the_last", padded, text_small, 0, nullptr, false},
    {"tar_padding", tar_padded, text_small, 0, nullptr, false},
    {"zeros_after_an_empty_member", empty_padded, no_bytes, 0, nullptr, false},
    {"junk_after_the_last", junk_after, text_small, 2, trailing, false},
    {"zeros_then_junk", zeros_then_junk, text_small, 2, trailing, false},
    {"zip_after_a_member", zip_after, just_text, 2, trailing, false},
    {"damaged_second", damaged_second, text_small, 1, corrupt, true},
    {"truncated_second", truncated_second, text_noise_prefix, 1, corrupt, false},
    {"crc_mismatch_in_second", crc_second, text_small, 1, crc, false},
    {"refused_second", fhcrc_second, just_text, 1, fhcrc, false},
    {"refused_third", method_7_third, text_small, 1, method_7, false},
};

class members : public ::testing::TestWithParam<member_case> {};

std::string message(const member_case &c, size_t written) {
  char m[256];
  snprintf(m, sizeof m, c.message, written);
  return m;
}

// Each case from a file and from a pipe, at several read sizes, with -t and with -q.
TEST_P(members, are_written_in_order) {
  const member_case &c = GetParam();
  bytes content = c.content();
  std::string want = str(c.out());
  tempfile f(content);
  struct how {
    std::vector<std::string> options;
    bool piped;
    size_t readsize;
  };
  for (const how &h :
       {how{{}, false, 65536}, how{{"-b", "1"}, false, 1}, how{{"-b", "1M"}, false, 1 << 20}, how{{"-t"}, false, 65536},
        how{{"-q"}, false, 65536}, how{{}, true, 65536}, how{{"-b", "1"}, true, 1}, how{{"-b", "1M"}, true, 1 << 20}}) {
    std::vector<std::string> args = h.options;
    run_options o;
    if (h.piped) {
      o.in = source::pipe;
      o.in_data = str(content);
    } else
      args.push_back(f.path());
    run_result r = run_vekunzcat(args, o);
    bool test = h.options == std::vector<std::string>{"-t"}, quiet = h.options == std::vector<std::string>{"-q"};
    SCOPED_TRACE((h.piped ? "piped " : "") + (h.options.empty() ? std::string("") : h.options.back()));
    EXPECT_EQ(r.status, c.status);
    // From a pipe, a damaged member may lose what the read that met the damage had decoded.
    size_t written = test ? want.size() : r.out.size();
    if (h.piped && c.corrupt) {
      EXPECT_LE(r.out.size(), want.size());
      EXPECT_GE(r.out.size() + h.readsize, want.size());
      EXPECT_TRUE(r.out == want.substr(0, r.out.size()));
    } else {
      EXPECT_TRUE(r.out == (test ? "" : want)) << r.out.size() << " bytes written, " << want.size() << " expected";
    }
    std::string name = h.piped ? "-" : f.path();
    bool says = c.message && !(quiet && c.status == 2);
    EXPECT_EQ(r.err, says ? line(name, message(c, written)) : "");
  }
}

INSTANTIATE_TEST_SUITE_P(cases, members, ::testing::ValuesIn(member_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// Standard input holds several members as a file does; -v counts the input that was read.
TEST(members, verbose_sizes) {
  bytes content = with(two_members(), bytes(100, 0));
  tempfile f(content);
  std::string sizes = std::to_string(content.size()) + " -> 106000 bytes, " + saved(content.size(), 106000) + "%, OK";
  run_result r = run_vekunzcat({"-v", "-t", f.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, line(f.path(), sizes));
  run_options o;
  o.in = source::pipe;
  o.in_data = str(content);
  r = run_vekunzcat({"-v", "-t"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, line("-", sizes));
}

} // namespace
