// slurp.h - a whole file read into memory, for the benchmark's programs; a file that cannot be opened ends the
// program with status 2.
#ifndef VEKUNZ_BENCH_SLURP_H
#define VEKUNZ_BENCH_SLURP_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

inline std::vector<uint8_t> slurp(const char *path) {
  std::FILE *f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path);
    std::exit(2);
  }
  std::vector<uint8_t> v;
  uint8_t b[65536];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0)
    v.insert(v.end(), b, b + n);
  std::fclose(f);
  return v;
}

#endif
