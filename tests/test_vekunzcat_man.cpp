// test_vekunzcat_man.cpp - vekunzcat reproduces every gzip'd manual page of the machine byte for byte, zlib's inflate
// as reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <zlib.h>

#include "vekunzcat_run.h"

namespace {

// The first gzip member of the file as zlib decodes it; false when zlib rejects it.
bool zlib_gunzip(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves failbit set and returns false here. An empty one goes on
  // and gets Z_BUF_ERROR from inflate, so it is rejected too.
  if (!in.eof() && in.fail())
    return false;
  z_stream s{};
  // Adding 16 makes zlib demand a gzip header and trailer, so Z_STREAM_END also means that the
  // CRC-32 and length matched.
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK)
    return false;
  s.next_in = reinterpret_cast<Bytef *>(&data[0]);
  s.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  unsigned char buf[65536];
  while (rc == Z_OK) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(reinterpret_cast<char *>(buf), sizeof buf - s.avail_out);
  }
  inflateEnd(&s);
  return rc == Z_STREAM_END;
}

TEST(vekunzcat_man, reproduces_every_gzipped_manual_page) {
  std::vector<std::string> files;
  std::error_code ec;
  // With ec a missing directory gives the end iterator instead of an exception, and the test is
  // then skipped.
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/man", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && !it->is_symlink() && it->path().extension() == ".gz")
      files.push_back(it->path().string());
  if (files.empty())
    GTEST_SKIP() << "no gzip'd manual pages on this machine";
  // Directory order is unspecified; sorting keeps the batches and their read sizes repeatable.
  std::sort(files.begin(), files.end());

  // Many files per run keeps the number of processes low; the read size
  // changes from batch to batch.
  const size_t batch = 400;
  const char *const sizes[] = {"64K", "1000", "333333"};
  size_t checked = 0, rejected = 0;
  for (size_t first = 0, round = 0; first < files.size(); first += batch, round++) {
    std::vector<std::string> names, args = {"-b", sizes[round % 3]};
    std::vector<size_t> ends;
    std::string want;
    for (size_t i = first; i < std::min(files.size(), first + batch); i++) {
      if (!zlib_gunzip(files[i], want)) {
        rejected++;
        // zlib_gunzip appends as it decodes, so a rejected page may have left part of its output;
        // cut back to the end of the last accepted one.
        want.resize(ends.empty() ? 0 : ends.back());
        continue;
      }
      names.push_back(files[i]);
      args.push_back(files[i]);
      ends.push_back(want.size());
    }
    // Without a name vekunzcat would read standard input.
    if (names.empty())
      continue;
    run_result r = run_vekunzcat(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (r.out != want) {
      size_t at = std::mismatch(r.out.begin(), r.out.end(), want.begin(), want.end()).first - r.out.begin();
      // ends[k] is the offset just past names[k]. With ends {100, 250}, a difference at 99 belongs
      // to file 0, at 100 to file 1, and at 250 to none, which is the case of extra output.
      size_t file = std::upper_bound(ends.begin(), ends.end(), at) - ends.begin();
      ADD_FAILURE() << "output differs at byte " << at << ", in "
                    << (file < names.size() ? names[file] : std::string("(past the last file)"));
    }
    checked += names.size();
  }
  std::cout << checked << " manual pages reproduced, " << rejected << " rejected by zlib and skipped\n";
}

} // namespace
