// test_realfiles.cpp - every .gz file of the system's manual and documentation folders, against zlib's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "host.h"

namespace {

namespace fs = std::filesystem;

const char *const folders[] = {"/usr/share/man", "/usr/share/doc"};
// Serves both as the stride through the file list and as the number of shards instantiated below,
// so each file falls to exactly one shard.
constexpr unsigned SHARDS = 8;

// The regular .gz files under the folders, links resolved and each file once, in a fixed order.
const std::vector<std::string> &gz_files() {
  // The folders are walked on the first call only; later calls in the same process return the same
  // list.
  static const std::vector<std::string> files = [] {
    // The set drops a page reached through several links and sorts the paths, so an index names
    // the same file in each shard even when shards run as separate processes.
    std::set<std::string> s;
    for (const char *dir : folders) {
      std::error_code ec;
      if (!fs::is_directory(dir, ec))
        continue;
      for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
          break;
        if (it->path().extension() != ".gz")
          continue;
        // A dangling link sets ec and is skipped. The increment sets ec anew before the loop tests
        // it, so one bad link doesn't end the walk.
        fs::path p = fs::canonical(it->path(), ec);
        if (!ec && fs::is_regular_file(p, ec))
          s.insert(p.string());
      }
    }
    return std::vector<std::string>(s.begin(), s.end());
  }();
  return files;
}

bytes file_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// zlib's output for the first gzip member of the file; false when zlib rejects it.
bool zlib_member(const bytes &gz, bytes &out) {
  z_stream s{};
  // 15 is the window of 32 KiB, and adding 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&s, 16 + 15) != Z_OK)
    return false;
  s.next_in = const_cast<unsigned char *>(gz.data());
  s.avail_in = static_cast<uInt>(gz.size());
  unsigned char buf[1 << 16];
  int r;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    r = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
  } while (r == Z_OK);
  inflateEnd(&s);
  // Z_STREAM_END comes only after the trailer's CRC and length match. A truncated file ends the
  // loop with Z_BUF_ERROR instead, and out then holds partial data.
  return r == Z_STREAM_END;
}

class realfiles : public ::testing::TestWithParam<unsigned> {};

// Each shard takes every SHARDS-th file, so that the shards run side by side.
TEST_P(realfiles, match_zlib_in_1_byte_and_1_MiB_reads) {
  bool any_folder = false;
  for (const char *dir : folders)
    any_folder |= fs::is_directory(dir);
  if (!any_folder)
    GTEST_SKIP() << "neither /usr/share/man nor /usr/share/doc exists on this machine";
  const std::vector<std::string> &files = gz_files();
  if (files.empty())
    GTEST_SKIP() << "no .gz file under /usr/share/man or /usr/share/doc";
  vekunz_api a = vekunz_load();
  ASSERT_NE(a.open, nullptr) << dlerror();
  size_t checked = 0;
  // With 8 shards, shard 3 takes files 3, 11, 19 and so on.
  for (size_t i = GetParam(); i < files.size(); i += SHARDS) {
    const std::string &path = files[i];
    bytes want;
    bool zlib_ok = zlib_member(file_bytes(path), want);
    readout big = read_all(a, path.c_str(), {1u << 20});
    readout one = read_all(a, path.c_str(), {1});
    if (zlib_ok) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the path, not the contents of both
      // buffers.
      EXPECT_TRUE(big.data == want) << path;
      EXPECT_EQ(big.close, VEKUNZ_CLOSE_OK) << path;
    } else {
      EXPECT_TRUE(big.lastread < 0 || big.close != VEKUNZ_CLOSE_OK)
          << path << ": zlib rejects it, the library accepts it";
    }
    // Checked for rejected files too: the size of the reads must change neither the bytes
    // delivered nor the way the stream fails.
    EXPECT_TRUE(one.data == big.data) << path;
    EXPECT_EQ(one.lastread < 0, big.lastread < 0) << path;
    EXPECT_EQ(one.close, big.close) << path;
    checked++;
  }
  EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(shards, realfiles, ::testing::Range(0u, SHARDS),
                         [](const auto &test) { return "shard" + std::to_string(test.param); });

} // namespace
