// test_vekunzcat_members.cpp - vekunzcat on gzip files of several members, one table of what may follow a member's
// end: every member decoded, in order, from a file and from a pipe at every read size; zeros after a member ignored,
// other data a warning, false ends in headers and stored data never taken, a damaged member an error once the
// members before it and every byte of it before the damage are written.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

const bytes noise = random_bytes(150000, 7);
// Members of many times the library's input buffer: the end of each is found in what it has read ahead.
const bytes large = random_bytes(3 << 20, 9), large2 = random_bytes(3 << 20, 10);
const bytes junk = {'j', 'u', 'n', 'k'};

struct member_case {
  const char *name;
  bytes (*content)();
  bytes (*out)(); // what is written
  int status;
  const char *message; // what follows "vekunzcat: NAME: ", null for none; %zu stands for the bytes written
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
// Many MiB of compressed data, cut: every byte before the cut is written, from a pipe too.
bytes truncated_large() { return with(gzip_of(text), cut(gzip_of(with(large, large2), 1), 11 << 19)); }
bytes text_large_prefix() { return with(text, zlib_prefix(cut(gzip_of(with(large, large2), 1), 11 << 19))); }
// 8,000,000 random bytes and 2,000 more, each followed by a sync flush, then 100,000 empty stored blocks, a final
// empty one and the trailer, cut in the middle of the empty blocks: each takes 5 bytes of input and gives nothing.
const bytes &empty_blocks_cut() {
  static const bytes b = [] {
    const bytes d = random_bytes(8002000, 11), raw = deflate_sync_flushed(d, 8000000);
    bytes g = gzip_wrap(with_empty_stored_blocks(raw, 100000), crc_of(d), static_cast<uint32_t>(d.size()));
    return cut(g, 10 + raw.size() + 5 * 50000 + 2);
  }();
  return b;
}
bytes empty_blocks_prefix() { return zlib_prefix(empty_blocks_cut()); }
bytes crc_second() { return with(gzip_of(text), changed(gzip_of(small), 8)); }
bytes fhcrc_second() { return with(gzip_of(text), gzip_wrap(deflate_raw(small), crc_of(small), 6000, 0x02)); }
bytes method_7_third() { return with(two_members(), with(gzip_header(7, 0), deflate_raw(small))); }

const bytes hello = {'h', 'e', 'l', 'l', 'o', '\n'};
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
bytes hello_twice() { return with(hello, hello); }
bytes garbage_between() { return with(with(gzip_of(hello), {'X'}), gzip_of(hello)); }
bytes one_zero_between() { return with(with(gzip_of(hello), {0}), gzip_of(hello)); }
// Padded with zeros to a multiple of n, as a block device or an archiver pads.
bytes padded_to(bytes b, size_t n) { return with(b, bytes((n - b.size() % n) % n, 0)); }
bytes padded_512_between() { return with(padded_to(gzip_of(text), 512), gzip_of(small)); }
bytes padded_4096() { return padded_to(two_members(), 4096); }
// What a search for a member's end would take for one: the member's length, then a whole member.
bytes false_end(const bytes &content) { return with(le32(static_cast<uint32_t>(content.size())), gzip_of(hello)); }
gzip_fields holding(unsigned char flg) {
  gzip_fields h;
  h.flg = flg;
  return h;
}
bytes false_end_in_extra() {
  gzip_fields h = holding(0x04);
  h.extra = with(false_end(small), bytes(60000, 'x'));
  return with(gzip_file(h, deflate_raw(small), crc_of(small), 6000), gzip_of(text));
}
// A name and a comment of several MiB, longer than any buffer of the input, holding member headers and, for every
// length with no zero byte, itself: a length of 4 bytes always has one below 16 MiB, and a name or a comment holds
// none.
std::string member_headers(size_t n) {
  std::string one = "\x1F\x8B\x08\x08\x01\x01\x01\x01\x02\x03name\xA0\x86\x01", s;
  while (s.size() < n)
    s += one;
  return s;
}
bytes false_end_in_name() {
  gzip_fields h = holding(0x08);
  h.name = member_headers(4700000);
  return with(gzip_file(h, deflate_raw(small), crc_of(small), 6000), gzip_of(text));
}
bytes false_end_in_comment() {
  gzip_fields h = holding(0x10);
  h.comment = member_headers(4700000);
  return with(gzip_file(h, deflate_raw(text), crc_of(text), 100000), gzip_of(small));
}
// Stored data that holds its own length followed by a member: a file of two members that every gzip reader reads as
// such.
bytes stored_content() {
  bytes head(100, 'a'), inner = gzip_of(hello);
  uint32_t n = static_cast<uint32_t>(head.size() + 4 + inner.size());
  return with(with(head, le32(n)), inner);
}
bytes false_end_in_stored() { return with(gzip_of(stored_content(), 0), gzip_of(small)); }
bytes stored_then_small() { return with(stored_content(), small); }
bytes empty_members() { return with(with(gzip_of({}), gzip_of(hello)), with(gzip_of({}), gzip_of({}))); }
bytes tiny_content() {
  bytes b;
  for (int i = 0; i < 10000; i++)
    b.push_back(static_cast<unsigned char>('a' + i % 26));
  return b;
}
bytes tiny_members() {
  bytes b;
  for (unsigned char c : tiny_content())
    b = with(b, gzip_of({c}));
  return b;
}

const char *const trailing = "warning: trailing data after the last member, ignored";
const char *const reserved = "invalid compressed data: a block of the reserved type 3 after %zu bytes";
const char *const truncated = "the compressed data ends early: the file is truncated after %zu bytes";
// The second member's CRC-32 with its lowest bit changed.
const std::string crc_text = [] {
  char m[128];
  snprintf(m, sizeof m, "CRC-32 mismatch: the data's is %08X, the container records %08X", crc_of(small),
           crc_of(small) ^ 1);
  return std::string(m);
}();
const char *const crc = crc_text.c_str();
const char *const fhcrc = "gzip header CRC (FHCRC) is not supported";
const char *const method_7 = "gzip member uses compression method 7, only deflate (8) is read";

const member_case member_cases[] = {
    {"one_member", [] { return gzip_of(text); }, just_text, 0, nullptr},
    {"two_members", two_members, text_small, 0, nullptr},
    {"three_members", three, text_small_noise, 0, nullptr},
    {"same_member_twice", twice, text_twice, 0, nullptr},
    {"empty_member_first", empty_first, [] { return small; }, 0, nullptr},
    {"empty_members_only", only_empty, no_bytes, 0, nullptr},
    {"stored_members_inside", stored_members, text_then_members, 0, nullptr},
    {"extra_name_and_comment", named, text_small, 0, nullptr},
    {"large_members", large_members, large_small_large, 0, nullptr},
    {"zeros_after_the_last", padded, text_small, 0, nullptr},
    {"tar_padding", tar_padded, text_small, 0, nullptr},
    {"zeros_after_an_empty_member", empty_padded, no_bytes, 0, nullptr},
    {"junk_after_the_last", junk_after, text_small, 2, trailing},
    {"zeros_then_junk", zeros_then_junk, text_small, 2, trailing},
    {"zip_after_a_member", zip_after, just_text, 2, trailing},
    {"damaged_second", damaged_second, text_small, 1, reserved},
    {"truncated_second", truncated_second, text_noise_prefix, 1, truncated},
    {"truncated_large_second", truncated_large, text_large_prefix, 1, truncated},
    {"cut_among_empty_stored_blocks", [] { return empty_blocks_cut(); }, empty_blocks_prefix, 1, truncated},
    {"crc_mismatch_in_second", crc_second, text_small, 1, crc},
    {"refused_second", fhcrc_second, just_text, 1, fhcrc},
    {"refused_third", method_7_third, text_small, 1, method_7},
    {"garbage_between_members", garbage_between, [] { return hello; }, 2, trailing},
    {"one_zero_between_members", one_zero_between, hello_twice, 0, nullptr},
    {"zero_padding_to_512_between", padded_512_between, text_small, 0, nullptr},
    {"zero_padding_to_4096", padded_4096, text_small, 0, nullptr},
    {"false_end_in_extra", false_end_in_extra, [] { return with(small, text); }, 0, nullptr},
    {"false_end_in_long_name", false_end_in_name, [] { return with(small, text); }, 0, nullptr},
    {"false_end_in_long_comment", false_end_in_comment, text_small, 0, nullptr},
    {"false_end_in_stored_data", false_end_in_stored, stored_then_small, 0, nullptr},
    {"empty_members", empty_members, [] { return hello; }, 0, nullptr},
    {"ten_thousand_tiny_members", tiny_members, tiny_content, 0, nullptr},
};

class members : public ::testing::TestWithParam<member_case> {};

std::string message(const member_case &c, size_t written) {
  char m[256];
  snprintf(m, sizeof m, c.message, written);
  return m;
}

// Each case from a file and from a pipe, at small and large read sizes, and from a file with -t and with -q.
TEST_P(members, are_written_in_order) {
  const member_case &c = GetParam();
  bytes content = c.content();
  std::string want = str(c.out());
  tempfile f(content);
  struct how {
    std::vector<std::string> options;
    bool piped;
  };
  std::vector<how> hows = {{{"-t"}, false}, {{"-q"}, false}};
  for (const char *size : {"1", "7", "4096", "64K", "1M", "1G"})
    for (bool piped : {false, true})
      hows.push_back({{"-b", size}, piped});
  for (const how &h : hows) {
    std::vector<std::string> args = h.options;
    run_options o;
    if (h.piped) {
      o.in = source::pipe;
      o.in_data = str(content);
    } else
      args.push_back(f.path());
    run_result r = run_vekunzcat(args, o);
    bool test = h.options[0] == "-t", quiet = h.options[0] == "-q";
    SCOPED_TRACE((h.piped ? "piped " : "") + h.options.back());
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out == (test ? "" : want)) << r.out.size() << " bytes written, " << want.size() << " expected";
    std::string name = h.piped ? "-" : f.path();
    bool says = c.message && !(quiet && c.status == 2);
    EXPECT_EQ(r.err, says ? line(name, message(c, want.size())) : "");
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
