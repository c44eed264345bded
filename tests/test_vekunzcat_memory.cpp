// test_vekunzcat_memory.cpp - vekunzcat when memory runs out, in the library or in vekunzcat itself: "out of memory".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vekunzcat_files.h"
#include "vekunzcat_run.h"

namespace {

// The allocator of failalloc.c in the child, failing what 'fails' says: preloaded by the loader, through the emulator
// that runs the child when there is one (the emulator itself is no program to preload it into).
std::vector<std::string> preload(const char *fails) {
  bool emulated = std::vector<std::string>{VEKUNZCAT_COMMAND}.size() > 1;
  std::string lib = std::string("LD_PRELOAD=") + VEKUNZ_FAILALLOC;
  return {std::string("VEKUNZ_FAIL_ALLOC=") + fails, emulated ? "QEMU_SET_ENV=" + lib : lib};
}

struct memory_case {
  const char *fails;
  std::vector<std::string> options;
  bytes content;
  int status;
  std::string out;
  std::string err; // FILE stands for the file's name
};

TEST(memory, running_out_is_named) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot have another preloaded beside it";
#endif
  // The library's decoding tables are static: beside its window, its reads allocate nothing, of any size.
  bytes stored_then_dynamic = with(gzip_of(text, 0), gzip_of(small));
  for (const memory_case &c : {
           memory_case{"tables", {}, stored_then_dynamic, 0, str(text) + str(small), ""},
           memory_case{"tables", {"-b", "1"}, stored_then_dynamic, 0, str(text) + str(small), ""},
           memory_case{"window", {}, gzip_of(text), 1, "", "vekunzcat: FILE: out of memory\n"},
           memory_case{"large", {"-b", "1G"}, gzip_of(text), 1, "", "vekunzcat: out of memory\n"},
       }) {
    tempfile f(c.content);
    run_options o;
    o.env = preload(c.fails);
    std::vector<std::string> args = c.options;
    args.push_back(f.path());
    run_result r = run_vekunzcat(args, o);
    SCOPED_TRACE(std::string(c.fails) + (c.options.empty() ? "" : " -b " + c.options[1]));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes written";
    std::string err = c.err;
    size_t at = err.find("FILE");
    if (at != std::string::npos)
      err.replace(at, 4, f.path());
    EXPECT_EQ(r.err, err);
  }
}

} // namespace
