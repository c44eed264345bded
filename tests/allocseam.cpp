// allocseam.cpp - the allocator behind the library's objects in the white-box
// tests: they are partially linked with --wrap=malloc,--wrap=calloc,--wrap=free, so their
// calls land here, while this file's own calls reach the real heap.
#include "allocseam.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

unsigned long ncalls;
unsigned long failat;
unsigned long nlive;
std::size_t live;
std::size_t peak;

// Each block carries its size in front, so that free can count it.
constexpr std::size_t HEAD = 16;

} // namespace

extern "C" void *__wrap_malloc(std::size_t size) {
  ncalls++;
  if (failat != 0 && --failat == 0)
    return nullptr;
  auto *p = static_cast<unsigned char *>(std::malloc(size + HEAD));
  if (!p)
    return nullptr;
  *reinterpret_cast<std::size_t *>(p) = size;
  // New blocks are never zero by chance: code that relies on cleared memory must clear it.
  std::memset(p + HEAD, 0xA5, size);
  nlive++;
  live += size;
  if (live > peak)
    peak = live;
  return p + HEAD;
}

// The compiler may turn a malloc followed by clearing into calloc, so calloc comes here too.
extern "C" void *__wrap_calloc(std::size_t n, std::size_t size) {
  if (size != 0 && n > SIZE_MAX / size)
    return nullptr;
  void *p = __wrap_malloc(n * size);
  if (p)
    std::memset(p, 0, n * size);
  return p;
}

extern "C" void __wrap_free(void *q) {
  if (!q)
    return;
  auto *p = static_cast<unsigned char *>(q) - HEAD;
  nlive--;
  live -= *reinterpret_cast<std::size_t *>(p);
  std::free(p);
}

namespace allocseam {

void fail_at(unsigned long n) { failat = n; }
unsigned long calls() { return ncalls; }
unsigned long live_blocks() { return nlive; }
std::size_t live_bytes() { return live; }
std::size_t peak_bytes() { return peak; }
void reset() {
  ncalls = 0;
  failat = 0;
  peak = live;
}

} // namespace allocseam
