// test_vekunzcat_list.cpp - vekunzcat -l: compressed size, recorded uncompressed size with its mark, ratio, name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// ---- The listing: compressed size, recorded uncompressed size with its mark, ratio, name; totals.

const std::string modulo = "+ recorded modulo 2^32: the file is large enough to hold 4 GiB or more\n";
const std::string beyond = "? more than deflate can expand the file to: not the size of one gzip member\n";
const std::string at_least = "* at least this much: a row with a mark or without a size may hold more\n";
const std::string refused = "! decompressing refuses this member: vekunzcat -t names the reason\n";

TEST(list, columns_and_totals) {
  zip_fields after;
  after.desc = descriptor::with_signature;
  bytes gz = gzip_of(text), zip = zip_archive(small), desc = zip_archive(small, after),
        z64 = zip_archive(text, zip64_entry(descriptor::none)),
        later = zip_archive(text, zip64_entry(descriptor::without_signature)), stored = zip_archive(text, entry(0, 0));
  tempfile a(gz), b(zip), c(desc), d(z64), e(later), s(stored);
  run_result r = run_vekunzcat({"-l", a.path(), b.path(), c.path(), d.path(), e.path(), s.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  uint64_t total = gz.size() + zip.size() + desc.size() + z64.size() + later.size() + stored.size();
  uint64_t utotal = 4 * text.size() + 2 * small.size();
  // A zip member's sizes come from its header, its zip64 field, or the central directory when they follow the data.
  // A member the library refuses is listed all the same, marked, with exit status 2.
  EXPECT_EQ(r.out, list_header + row(gz.size(), "100000", ' ', saved(gz.size(), 100000) + "%", a.path()) +
                       row(zip.size(), "6000", ' ', saved(zip.size(), 6000) + "%", b.path()) +
                       row(desc.size(), "6000", ' ', saved(desc.size(), 6000) + "%", c.path()) +
                       row(z64.size(), "100000", ' ', saved(z64.size(), 100000) + "%", d.path()) +
                       row(later.size(), "100000", ' ', saved(later.size(), 100000) + "%", e.path()) +
                       row(stored.size(), "100000", '!', saved(stored.size(), 100000) + "%", s.path()) +
                       row(total, std::to_string(utotal), ' ', saved(total, utotal) + "%", "(totals)") + refused);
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
                       row(total, "6000", '*', "-", "(totals)") + modulo + beyond + at_least);
}

// A marked size keeps its ratio; the totals' mark is explained even when no row carries one.
TEST(list, every_mark_explained) {
  bytes noise = random_bytes(4200000);
  bytes large = gzip_of(noise, 1), gz = gzip_of(text), unknown = zip_of(small, 6, descriptor::with_signature);
  tempfile a(large), b(gz), c(unknown);
  run_result r = run_vekunzcat({"-l", a.path(), b.path()});
  EXPECT_EQ(r.status, 0);
  uint64_t total = large.size() + gz.size(), utotal = noise.size() + text.size();
  EXPECT_EQ(r.out, list_header + row(large.size(), "4200000", '+', saved(large.size(), 4200000) + "%", a.path()) +
                       row(gz.size(), "100000", ' ', saved(gz.size(), 100000) + "%", b.path()) +
                       row(total, std::to_string(utotal), '*', saved(total, utotal) + "%", "(totals)") + modulo +
                       at_least);
  r = run_vekunzcat({"-l", b.path(), c.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, list_header + row(gz.size(), "100000", ' ', saved(gz.size(), 100000) + "%", b.path()) +
                       row(unknown.size(), "-", ' ', "-", c.path()) +
                       row(gz.size() + unknown.size(), "100000", '*', "-", "(totals)") + at_least);
}

// Every member that decoding refuses carries the mark, gzip or zip, whatever other mark its size would have.
TEST(list, marks_members_decoding_refuses) {
  bytes utf8 = zip_archive(small, entry(0x0800, 8)), fhcrc = gzip_wrap(deflate_raw(small), crc_of(small), 6000, 0x02);
  tempfile a(utf8), b(fhcrc);
  for (const tempfile *t : {&a, &b}) {
    run_result r = run_vekunzcat({"-l", t->path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    uint64_t size = t == &a ? utf8.size() : fhcrc.size();
    EXPECT_EQ(r.out, list_header + row(size, "6000", '!', saved(size, 6000) + "%", t->path()) + refused);
  }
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
  // Nor is a FIFO, which is not waited for when no writer has it open.
  tempfile place(nothing);
  std::string fifo = place.path();
  ASSERT_EQ(unlink(fifo.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  r = run_vekunzcat({"-l", fifo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line(fifo, "not a regular file: its recorded sizes cannot be read ahead"));
}

TEST(list, sizes_from_the_central_directory) {
  // Sizes that follow the data are taken from the directory, which a zip64 end record may point to; a directory
  // whose first entry is not the member at the start of the file gives none.
  zip_fields through64, elsewhere;
  through64.desc = elsewhere.desc = descriptor::with_signature;
  through64.tail = zip_tail::zip64_directory;
  elsewhere.listed_at = 1234;
  bytes a = zip_archive(text, through64), b = zip_archive(text, elsewhere);
  tempfile fa(a), fb(b);
  run_result r = run_vekunzcat({"-l", fa.path(), fb.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, list_header + row(a.size(), "100000", ' ', saved(a.size(), 100000) + "%", fa.path()) +
                       row(b.size(), "-", ' ', "-", fb.path()) +
                       row(a.size() + b.size(), "100000", '*', "-", "(totals)") + at_least);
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
