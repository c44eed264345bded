// replay.cpp - runs the fuzz target over files and directories of inputs without libFuzzer, so that the
// seed corpus and any saved finding run in an ordinary build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzzhelpers.h"

namespace {

void runfile(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(d.data(), d.size());
}

} // namespace

int main(int argc, char **argv) {
  unsigned long n = 0;
  for (int i = 1; i < argc; i++) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto &e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) {
          runfile(e.path());
          n++;
        }
    } else {
      runfile(p);
      n++;
    }
  }
  std::printf("%lu inputs ran\n", n);
  return n == 0 ? 1 : 0;
}
