// ab.cpp - two builds of the library timed side by side in one process: which of two versions of a change is
// faster, on the same files, at the same read size, the runs interleaved.
//
//   vekunz_ab [-r RUNS] READ A.so B.so FILE...
//
// Prints, per file, the median MB/s of output of each build and B's over A's. Each build is loaded on its own
// (its own stream state); the close must succeed, and a gzip file's output must have its trailer's size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

struct build {
  int (*open)(const char *, int);
  int (*read)(void *, uint32_t);
  int (*close)(void);
  uint32_t (*origsize)(const char *);
};

build load(const char *path) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(2);
  }
  build b;
  b.open = reinterpret_cast<int (*)(const char *, int)>(dlsym(lib, "VekUnzOpen"));
  b.read = reinterpret_cast<int (*)(void *, uint32_t)>(dlsym(lib, "VekUnzRead"));
  b.close = reinterpret_cast<int (*)(void)>(dlsym(lib, "VekUnzClose"));
  b.origsize = reinterpret_cast<uint32_t (*)(const char *)>(dlsym(lib, "VekGetOrigSize"));
  if (!b.open || !b.read || !b.close || !b.origsize) {
    std::fprintf(stderr, "%s: not the library\n", path);
    std::exit(2);
  }
  return b;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<char> buffer;

bool gzipname(const std::string &path) { return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0; }

double mbs(const build &b, const char *path, uint32_t rs) {
  uint32_t want = b.origsize(path); // a gzip file's recorded size
  double t0 = now();
  if (b.open(path, 0) != 0) {
    std::fprintf(stderr, "cannot open %s\n", path);
    std::exit(2);
  }
  uint64_t total = 0;
  int n;
  while ((n = b.read(buffer.data(), rs)) > 0)
    total += static_cast<uint64_t>(n);
  int r = b.close();
  double t = now() - t0;
  if (r != 0 || (gzipname(path) && (total & 0xFFFFFFFFu) != want)) {
    std::fprintf(stderr, "wrong output on %s\n", path);
    std::exit(3);
  }
  return static_cast<double>(total) / t / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char **argv) {
  int runs = 7;
  int i = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    runs = std::atoi(argv[2]);
    i = 3;
  }
  if (argc - i < 4 || runs < 1) {
    std::fprintf(stderr, "usage: %s [-r RUNS] READ A.so B.so FILE...\n", argv[0]);
    return 2;
  }
  uint32_t rs = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0));
  build a = load(argv[i + 1]);
  build b = load(argv[i + 2]);
  buffer.resize(rs ? rs : 1);
  std::printf("| file | A MB/s | B MB/s | B/A |\n|---|---:|---:|---:|\n");
  std::vector<double> ratios;
  for (int f = i + 3; f < argc; f++) {
    std::vector<double> ta, tb;
    for (int r = 0; r < runs; r++) {
      ta.push_back(mbs(a, argv[f], rs));
      tb.push_back(mbs(b, argv[f], rs));
    }
    double ma = median(ta), mb = median(tb);
    ratios.push_back(mb / ma);
    std::string name = argv[f];
    std::printf("| %s | %.0f | %.0f | %.3f |\n", name.substr(name.find_last_of('/') + 1).c_str(), ma, mb, mb / ma);
    std::fflush(stdout);
  }
  std::printf("median B/A %.3f, lowest %.3f, highest %.3f\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
