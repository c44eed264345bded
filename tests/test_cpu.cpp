// test_cpu.cpp - which accelerated builds this run of the tests takes, checked against what the processor has.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cpu.h"

namespace {

// The features as a run names them; "portable" is the run without any.
std::string featurenames(unsigned f) {
  std::string s;
  if (f & CPU_CLMUL)
    s += "+clmul";
  if (f & CPU_BMI2)
    s += "+bmi2";
  return s.empty() ? "portable" : s.substr(1);
}

#if defined(__x86_64__)
// The kernel's flags of this machine's processor, from its first "flags" line.
std::set<std::string> kernelflags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      std::set<std::string> flags;
      for (std::string w; words >> w;)
        flags.insert(w);
      return flags;
    }
  return {};
}
#endif

// What this run should take. A run on an emulated processor (whose flags the
// kernel does not know) names it in VEKUNZ_TEST_CPU; a run on the machine
// itself takes what the kernel reports of the processor.
std::string expected() {
  if (const char *named = std::getenv("VEKUNZ_TEST_CPU"))
    return named;
#if defined(__x86_64__)
  std::set<std::string> flags = kernelflags();
  if (flags.empty())
    return "unknown: no flags in /proc/cpuinfo";
  unsigned f = 0;
  if (flags.count("pclmulqdq"))
    f |= CPU_CLMUL;
  if (flags.count("bmi1") && flags.count("bmi2"))
    f |= CPU_BMI2;
  return featurenames(f);
#else
  return "portable";
#endif
}

TEST(cpu, the_run_takes_the_builds_of_its_processor) {
  std::string took = featurenames(cpufeatures());
  std::printf("this run takes: %s\n", took.c_str());
  RecordProperty("builds", took);
  EXPECT_EQ(took, expected());
  EXPECT_EQ(featurenames(cpufeatures()), took) << "the second answer differs from the first";
}

} // namespace
