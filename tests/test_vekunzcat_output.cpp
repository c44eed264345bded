// test_vekunzcat_output.cpp - what vekunzcat writes, and how: in large pieces whatever the read size, at once when
// its input stalls, and from the file it opened even when its name is given to another file meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

const bytes big = text_data(4 << 20);

// Every write but the last of a file fills the output's piece of 64 KiB, or more.
TEST(output, goes_out_in_large_pieces) {
  bytes data = text_data(300000);
  tempfile a(gzip_of(data)), b(zip_of(small));
  for (const char *size : {"1", "100", "4K", "64K"}) {
    run_options o;
    o.out = sink::packets;
    run_result r = run_vekunzcat({"-b", size, a.path(), b.path()}, o);
    SCOPED_TRACE(size);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == str(data) + str(small));
    EXPECT_EQ(r.writes, (std::vector<size_t>{65536, 65536, 65536, 65536, 37856, 6000}));
  }
  // From a pipe too, and through the members of a file. (The pipe holds it all from the start: from a pipe whose
  // writer is slower than the decoding, what is decoded goes out each time the decoding catches up.)
  run_options o;
  o.out = sink::packets;
  o.in = source::pipe;
  o.in_ready = true;
  o.in_data = str(with(with(gzip_of(data), gzip_of(small)), gzip_of(data)));
  run_result r = run_vekunzcat({"-b", "1"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 2 * data.size() + small.size());
  ASSERT_FALSE(r.writes.empty());
  for (size_t i = 0; i + 1 < r.writes.size(); i++)
    EXPECT_EQ(r.writes[i], 65536u) << i;
}

// A writer that stalls after a whole member, before the next or before the end of its input, inside a member, inside
// its trailer, inside the name of the next or inside zero padding, short or long: every byte that decodes from what
// came before is written while the pipe is silent, also when the decoding has caught up with the input through many
// reads of 1 byte. The silence ends once that output is there, or after a time far longer than decoding takes: output
// that came only then was held back.
TEST(output, is_written_while_the_input_stalls) {
  const bytes hi = {'h', 'i', '\n'};
  struct how {
    const char *name;
    bytes content;
    size_t pause_at;
    size_t early; // the bytes that decode from the first pause_at bytes
  };
  bytes member = gzip_of(hi), stored = gzip_of(random_bytes(300000, 5), 0), long_text = gzip_of(text_data(800000));
  gzip_fields named;
  named.flg = 0x08;
  named.name = "a name";
  bytes named_second = with(long_text, gzip_file(named, deflate_raw(hi), crc_of(hi), 3));
  // Longer than a look at the input ready lets a read take: the end of the member before is written all the same.
  named.name = std::string(100000, 'n');
  bytes long_named_second = with(long_text, gzip_file(named, deflate_raw(hi), crc_of(hi), 3));
  for (const how &h :
       {how{"after_the_last_member", member, member.size(), 3},
        how{"between_members", with(member, member), member.size(), 3},
        how{"in_zero_padding", with(with(member, bytes(100, 0)), member), member.size() + 50, 3},
        how{"in_long_zero_padding", with(with(member, bytes(100000, 0)), member), member.size() + 50000, 3},
        how{"inside_a_member", stored, 200000, zlib_prefix(cut(stored, 200000)).size()},
        how{"inside_the_trailer", long_text, long_text.size() - 4, 800000},
        how{"inside_the_next_name", named_second, long_text.size() + 13, 800000},
        how{"inside_a_long_next_name", long_named_second, long_text.size() + 50000, 800000}}) {
    for (const char *size : {"1", "64K"}) {
      run_options o;
      o.in = source::pipe;
      o.in_data = str(h.content);
      o.feed_pause_at = h.pause_at;
      o.feed_pause_ms = 5000;
      o.resume_on_output = true;
      o.resume_at = h.early;
      run_result r = run_vekunzcat({"-b", size}, o);
      SCOPED_TRACE(std::string(h.name) + " -b " + size);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.output_in_pause);
      EXPECT_EQ(r.out_in_pause, h.early);
      if (h.content.size() < 100) {
        EXPECT_EQ(r.out, h.content.size() == member.size() ? "hi\n" : "hi\nhi\n");
      }
    }
  }
}

// Once the first output is there, the file's name is given to another file, as mv does. The run goes on with the
// file it opened: its data, its size, and every byte before the end of a truncated one.
TEST(output, comes_from_the_file_opened) {
  bytes truncated = cut(gzip_of(random_bytes(3 << 20), 1), 2 << 20);
  struct how {
    bytes content;
    std::vector<std::string> options;
    int status;
    std::string out;
  };
  for (const how &h : {how{gzip_of(big, 1), {}, 0, str(big)}, how{gzip_of(big, 1), {"-v"}, 0, str(big)},
                       how{truncated, {"-b", "1M"}, 1, str(zlib_prefix(truncated))}}) {
    tempfile f(h.content);
    auto other = std::make_unique<tempfile>(with(gzip_of(small), {'j', 'u', 'n', 'k'}));
    run_options o;
    o.on_first_output = [&] { ASSERT_EQ(std::rename(other->path(), f.path()), 0); };
    std::vector<std::string> args = h.options;
    args.push_back(f.path());
    run_result r = run_vekunzcat(args, o);
    SCOPED_TRACE(h.options.empty() ? "" : h.options[0]);
    EXPECT_EQ(r.status, h.status);
    EXPECT_TRUE(r.out == h.out) << r.out.size() << " bytes written, " << h.out.size() << " expected";
    std::string name = f.path();
    if (h.status != 0) {
      EXPECT_EQ(r.err, line(name, "the compressed data ends early: the file is truncated after " +
                                      std::to_string(h.out.size()) + " bytes"));
    } else if (!h.options.empty()) {
      EXPECT_EQ(r.err, line(name, std::to_string(h.content.size()) + " -> " + std::to_string(big.size()) + " bytes, " +
                                      saved(h.content.size(), big.size()) + "%, OK"));
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

} // namespace
