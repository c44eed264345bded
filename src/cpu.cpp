// cpu.cpp - the processor's feature flags, asked once with CPUID and kept.
#include "cpu.h"

#if defined(__x86_64__)
#include <atomic>
#include <cpuid.h>

namespace {

// Set in the kept word once the processor has been asked.
constexpr unsigned CPU_KNOWN = 1u << 31;
static_assert(!((CPU_CLMUL | CPU_BMI2) & CPU_KNOWN), "the mark is no feature");

// Relaxed is enough: the word is the whole of what is shared, and every
// thread that asks stores the same value.
std::atomic<unsigned> known{0};

// SSE2 is part of x86-64. BMI1 and BMI2 are VEX-encoded but work on general
// registers only, so they need no register state enabled by the system.
unsigned askcpu() {
  unsigned a, b, c, d;
  unsigned f = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL))
    f |= CPU_CLMUL;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2))
    f |= CPU_BMI2;
  return f;
}

} // namespace

unsigned cpufeatures() {
  unsigned f = known.load(std::memory_order_relaxed);
  if (!(f & CPU_KNOWN)) {
    f = askcpu() | CPU_KNOWN;
    known.store(f, std::memory_order_relaxed);
  }
  return f & ~CPU_KNOWN;
}
#else
unsigned cpufeatures() { return 0; }
#endif
