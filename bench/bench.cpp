// bench.cpp - output throughput of the library's public functions against zlib, ISA-L and libdeflate.
//
//   vekunz_bench [-r RUNS] FILE...      the tables (MB/s medians and ratios, heap, RSS)
//   vekunz_bench --one WHO READ FILE    one decode inside measured_run, for callgrind's --toggle-collect
//   vekunz_bench --rss WHO FILE         one decode, then prints this process's peak RSS in KiB
//
// WHO is vekunz, zlib, isal, libdeflate or none. A zip file's peers decode its
// gzip twin (same name, .gz), which carries the same deflate stream.
#include "slurp.h"
#include "vekunz.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

// The library's heap: the allocator is interposed for the whole program, and
// counts only while a call into the library runs.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
// True only while run_vekunz holds a counted object, so allocations by the peers and by the
// benchmark's own vectors stay out of the heap figures.
bool counting;
// Bytes held now. The balance holds only if a block is both obtained and released while counting
// is on. bench_file resets it together with heappeak before each file.
size_t heaplive;
size_t heappeak;

// Adds the block's usable size rather than the requested one. heapsub can ask for the same number
// later, so no size has to be stored per block.
void heapadd(void *p) {
  if (counting && p) {
    heaplive += malloc_usable_size(p);
    heappeak = std::max(heappeak, heaplive);
  }
}
// Must run before the block is released, because it reads the size from the block itself.
void heapsub(void *p) {
  if (counting && p)
    heaplive -= malloc_usable_size(p);
}
} // namespace

// Defining malloc in the program makes it take the place of libc's. The real allocator is reached
// through __libc_malloc, as a call to malloc here would recurse.
extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  heapadd(p);
  return p;
}
extern "C" void *calloc(size_t n, size_t m) {
  void *p = __libc_calloc(n, m);
  heapadd(p);
  return p;
}
// The old block is subtracted first, since its size can't be read once it has moved. If the
// reallocation fails, the old block is still live and its size is added back.
extern "C" void *realloc(void *q, size_t n) {
  heapsub(q);
  void *p = __libc_realloc(q, n);
  heapadd(p ? p : q);
  return p;
}
extern "C" void free(void *p) {
  heapsub(p);
  __libc_free(p);
}

namespace {

constexpr uint32_t ONEBYTE_CAP = 8u << 20; // 1-byte reads stop after this much output

// The destructor clears the flag instead of restoring an earlier value, so these objects must not
// be nested.
struct counted { // counts the library's heap for the duration of one call
  counted() { counting = true; }
  ~counted() { counting = false; }
};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void fail(const char *who, const std::string &path, const char *what) {
  std::fprintf(stderr, "%s on %s: %s\n", who, path.c_str(), what);
  std::exit(3);
}

// Shared by the decoders that produce output in chunks. A read size must not exceed its 1 MiB,
// which is the largest size bench_file uses.
std::vector<uint8_t> outbuf(1u << 20);

// The time the last decode spent in its close, which the figures leave out: a close after the capped 1-byte
// reads decodes the rest of the final block to verify it (the library's close does, gzclose does not), and
// that is no read's time.
double closetime;

// Each decoder returns the bytes it produced; a wrong count or a failed check ends the program.
uint64_t run_vekunz(const std::string &path, uint32_t rs, uint64_t want) {
  counted c;
  if (VekUnzOpen(path.c_str(), VEKUNZ_DETECT) != VEKUNZ_OPEN_OK)
    fail("vekunz", path, "open");
  uint64_t total = 0;
  uint64_t limit = rs == 1 ? std::min<uint64_t>(want, ONEBYTE_CAP) : want;
  int n;
  while (total < limit && (n = VekUnzRead(outbuf.data(), rs)) > 0)
    total += static_cast<uint64_t>(n);
  double t0 = now();
  int r = VekUnzClose();
  closetime = now() - t0;
  if (total != limit || (total == want && r != 0))
    fail("vekunz", path, "wrong output or close result");
  return total;
}

uint64_t run_zlib(const std::string &gz, uint32_t rs, uint64_t want) {
  gzFile g = gzopen(gz.c_str(), "rb");
  if (!g)
    fail("zlib", gz, "gzopen");
  uint64_t total = 0;
  uint64_t limit = rs == 1 ? std::min<uint64_t>(want, ONEBYTE_CAP) : want;
  int n;
  // gzread gives 0 at the end and -1 on an error. Both stop the loop, and a short total then fails
  // the check below.
  while (total < limit && (n = gzread(g, outbuf.data(), rs)) > 0)
    total += static_cast<uint64_t>(n);
  double t0 = now();
  gzclose(g);
  closetime = now() - t0;
  if (total != limit)
    fail("zlib", gz, "wrong output");
  return total;
}

uint64_t run_isal(const std::vector<uint8_t> &in, const std::string &gz, uint32_t rs, uint64_t want) {
  // Static, so the large state is not put on the stack. isal_inflate_init makes it fresh for each
  // decode.
  static inflate_state st;
  isal_inflate_init(&st);
  // Set after the init, which clears it. It makes the decoder parse the gzip header and check the
  // trailer.
  st.crc_flag = ISAL_GZIP;
  st.next_in = const_cast<uint8_t *>(in.data());
  // All the input is handed over at once through a 32-bit count, so the compressed file must be
  // smaller than 4 GiB.
  st.avail_in = static_cast<uint32_t>(in.size());
  uint64_t total = 0;
  while (st.block_state != ISAL_BLOCK_FINISH) {
    st.next_out = outbuf.data();
    st.avail_out = rs;
    if (isal_inflate(&st) != ISAL_DECOMP_OK)
      fail("isal", gz, "isal_inflate");
    // What was not left free is what was produced: with rs 4096 and 96 bytes still available, n is
    // 4000.
    uint32_t n = rs - st.avail_out;
    // No more input will come, so a call that yields nothing before the final state would repeat
    // forever on a truncated stream.
    if (n == 0 && st.block_state != ISAL_BLOCK_FINISH)
      fail("isal", gz, "no progress");
    total += n;
  }
  if (total != want)
    fail("isal", gz, "wrong output");
  return total;
}

uint64_t run_libdeflate(const std::vector<uint8_t> &in, const std::string &gz, std::vector<uint8_t> &whole) {
  // Allocated on the first call and reused by later runs, so only the first run's time includes
  // the allocation.
  static libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  size_t got = 0;
  // whole must already have the exact output size. Passing &got lets a shorter output return
  // success with its real length, which is why the length is compared as well.
  if (libdeflate_gzip_decompress(d, in.data(), in.size(), whole.data(), whole.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != whole.size())
    fail("libdeflate", gz, "gzip_decompress");
  return got;
}

// "a/x.zip" becomes "a/x.gz"; a path without the ending comes back as it is.
std::string twin(const std::string &path) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0)
    return path.substr(0, path.size() - 4) + ".gz";
  return path;
}

// Reads the last four bytes of a gzip file, its output length modulo 2^32, low byte first: 00 00
// 10 00 gives 1048576. The data must hold at least four bytes.
uint64_t origsize(const std::vector<uint8_t> &gzdata) {
  size_t n = gzdata.size();
  return static_cast<uint64_t>(gzdata[n - 4]) | static_cast<uint64_t>(gzdata[n - 3]) << 8 |
         static_cast<uint64_t>(gzdata[n - 2]) << 16 | static_cast<uint64_t>(gzdata[n - 1]) << 24;
}

uint64_t decode_once(const std::string &who, uint32_t rs, const std::string &path, const std::vector<uint8_t> &in,
                     uint64_t want, std::vector<uint8_t> &whole) {
  std::string gz = twin(path);
  if (who == "vekunz")
    return run_vekunz(path, rs, want);
  if (who == "zlib")
    return run_zlib(gz, rs, want);
  if (who == "isal")
    return run_isal(in, gz, rs, want);
  if (who == "libdeflate")
    return run_libdeflate(in, gz, whole);
  // "none" ends here and decodes nothing, which gives the baseline for the memory table.
  return 0;
}

// One decoder at one read size; mbs gains one sample per run.
struct job {
  const char *who;
  uint32_t rs;
  std::vector<double> mbs;
};

// Takes a copy because it sorts, and needs at least one value. For 4, 1, 3, 2 it averages the
// middle pair, 2 and 3, to give 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The peak resident set of this process so far, in KiB (the high-water mark of its own address space).
long peak_rss() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (!f)
    return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
      break;
  std::fclose(f);
  return kib;
}

// Runs this program in --rss mode in a process of its own and reads the figure it prints.
long child_rss(const char *who, const std::string &path) {
  // The path uses this process's number because /proc/self would mean the shell or whatever it
  // starts. The quotes keep a path with spaces in one argument.
  std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --rss " + who + " '" + path + "'";
  std::FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1)
    kib = -1;
  // A child that fails gives -1, even if it printed a number first.
  return pclose(p) == 0 ? kib : -1;
}

struct fileresult {
  std::string name;
  uint64_t out;
  // ours and zl are indexed by read size in the order of bench_file's sizes: 1 B, 4 KiB, 64 KiB, 1
  // MiB.
  double ours[4], zl[4], isal4, isal64, ld;
  size_t heap;
  long rss[3]; // none, vekunz, zlib
};

void bench_file(const std::string &path, int runs, fileresult &fr) {
  std::vector<uint8_t> in = slurp(twin(path).c_str());
  // The gzip twin's trailer gives the expected length for every decoder, including the library
  // when it reads the zip.
  uint64_t want = origsize(in);
  std::vector<uint8_t> whole(want); // zeroed, so its pages are in place before any timing
  const uint32_t sizes[4] = {1, 4096, 65536, 1u << 20};
  // The order matters, as the medians below are picked by index: 0 to 3 vekunz, 4 to 7 zlib, 8 and
  // 9 ISA-L, 10 libdeflate.
  std::vector<job> jobs;
  for (uint32_t rs : sizes)
    jobs.push_back({"vekunz", rs, {}});
  for (uint32_t rs : sizes)
    jobs.push_back({"zlib", rs, {}});
  jobs.push_back({"isal", 4096, {}});
  jobs.push_back({"isal", 65536, {}});
  jobs.push_back({"libdeflate", 0, {}});

  heappeak = heaplive = 0;
  // Each run goes through all the jobs, so a slow spell of the machine is spread over the decoders
  // instead of falling on one.
  for (int r = 0; r < runs; r++)
    for (job &j : jobs) {
      // ISA-L and libdeflate don't set it. Without the reset, the last zlib close would be
      // subtracted from their times.
      closetime = 0;
      double t0 = now();
      uint64_t n = decode_once(j.who, j.rs, path, in, want, whole);
      double t = now() - t0 - closetime;
      // Uses the bytes actually produced, so capped runs are rated on what they read. 200,000,000
      // bytes in 0.5 s give 400 MB/s.
      j.mbs.push_back(static_cast<double>(n) / t / 1e6);
    }
  fr.heap = heappeak;
  fr.name = path.substr(path.find_last_of('/') + 1);
  fr.out = want;
  for (int i = 0; i < 4; i++) {
    fr.ours[i] = median(jobs[i].mbs);
    fr.zl[i] = median(jobs[4 + i].mbs);
  }
  fr.isal4 = median(jobs[8].mbs);
  fr.isal64 = median(jobs[9].mbs);
  fr.ld = median(jobs[10].mbs);
  // Each figure needs a fresh process: the high-water mark never falls, and this process has
  // already held the input and the whole output.
  fr.rss[0] = child_rss("none", path);
  fr.rss[1] = child_rss("vekunz", path);
  fr.rss[2] = child_rss("zlib", path);
}

void print_tables(const std::vector<fileresult> &all, int runs) {
  std::printf("\nMB/s of output, median of %d runs (1 B reads: the first %u MiB of output).\n"
              "vekunz and zlib read the file (the time of the reads, not of the close); ISA-L and libdeflate\n"
              "decode it from memory.\n\n",
              runs, ONEBYTE_CAP >> 20);
  std::printf(
      "| file | MiB out | vekunz 1 B | 4 KiB | 64 KiB | 1 MiB | zlib 1 B | 4 KiB | 64 KiB | 1 MiB | ISA-L 4 KiB "
      "| 64 KiB | libdeflate |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const fileresult &f : all)
    std::printf("| %s | %.1f | %.1f | %.0f | %.0f | %.0f | %.1f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n",
                f.name.c_str(), static_cast<double>(f.out) / 1048576.0, f.ours[0], f.ours[1], f.ours[2], f.ours[3],
                f.zl[0], f.zl[1], f.zl[2], f.zl[3], f.isal4, f.isal64, f.ld);

  std::printf("\nRatios. vekunz/zlib: zlib gzread at the same read size. vekunz/ISA-L: ISA-L streaming into the same\n"
              "chunk size (4 KiB, 64 KiB), or into 64 KiB for 1 MiB reads. vekunz/libdeflate: 1 MiB reads to\n"
              "libdeflate's whole-buffer decompression. ISA-L and libdeflate: to zlib 4 KiB and to ISA-L 64 KiB.\n\n");
  std::printf(
      "| file | vekunz/zlib 1 B | 4 KiB | 64 KiB | 1 MiB | vekunz/ISA-L 4 KiB | 64 KiB | 1 MiB | vekunz/libdeflate "
      "1 MiB | ISA-L 64 KiB/zlib | libdeflate/zlib | libdeflate/ISA-L |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const fileresult &f : all)
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", f.name.c_str(),
                f.ours[0] / f.zl[0], f.ours[1] / f.zl[1], f.ours[2] / f.zl[2], f.ours[3] / f.zl[3], f.ours[1] / f.isal4,
                f.ours[2] / f.isal64, f.ours[3] / f.isal64, f.ours[3] / f.ld, f.isal64 / f.zl[1], f.ld / f.zl[1],
                f.ld / f.isal64);

  // The targets: every file at least at the floor, and the median at least at its goal where there is one; how
  // many files reach the floor, and the lowest and median ratio.
  struct target {
    const char *what;
    double floor;
    double median; // 0: none
    double (*ratio)(const fileresult &);
  };
  const target targets[] = {
      {"1 B reads / zlib 1 B", 1.25, 0, [](const fileresult &f) { return f.ours[0] / f.zl[0]; }},
      {"4 KiB reads / zlib 4 KiB", 2.0, 0, [](const fileresult &f) { return f.ours[1] / f.zl[1]; }},
      {"4 KiB reads / ISA-L 4 KiB", 0.95, 1.05, [](const fileresult &f) { return f.ours[1] / f.isal4; }},
      {"64 KiB reads / ISA-L 64 KiB", 0.95, 1.05, [](const fileresult &f) { return f.ours[2] / f.isal64; }},
      {"1 MiB reads / libdeflate", 0.95, 1.02, [](const fileresult &f) { return f.ours[3] / f.ld; }},
  };
  std::printf("\nTargets over the %zu files.\n\n| ratio | every file | median | files at least at the floor | lowest | "
              "median | highest |\n|---|---:|---:|---:|---:|---:|---:|\n",
              all.size());
  for (const target &t : targets) {
    std::vector<double> r;
    for (const fileresult &f : all)
      r.push_back(t.ratio(f));
    size_t met = static_cast<size_t>(std::count_if(r.begin(), r.end(), [&](double x) { return x >= t.floor; }));
    char goal[16] = "";
    if (t.median > 0)
      std::snprintf(goal, sizeof goal, "%.2f", t.median);
    std::printf("| %s | %.2f | %s | %zu | %.2f | %.2f | %.2f |\n", t.what, t.floor, goal, met,
                *std::min_element(r.begin(), r.end()), median(r), *std::max_element(r.begin(), r.end()));
  }

  std::printf("\nHeap and memory. Heap: the most bytes (malloc_usable_size) the library held at once, over every\n"
              "run of the file. RSS: peak resident set of a process that decodes the file once with 64 KiB reads,\n"
              "and of the same program decoding nothing.\n\n");
  std::printf("| file | vekunz heap KiB | RSS KiB: nothing | vekunz | zlib |\n|---|---:|---:|---:|---:|\n");
  for (const fileresult &f : all)
    std::printf("| %s | %.1f | %ld | %ld | %ld |\n", f.name.c_str(), static_cast<double>(f.heap) / 1024.0, f.rss[0],
                f.rss[1], f.rss[2]);
}

} // namespace

// Kept out of line and with an unmangled name, so that callgrind can switch collection on and off
// at this function. Loading the input and finding its size happen outside it.
extern "C" __attribute__((noinline)) uint64_t measured_run(const char *who, uint32_t rs, const char *path,
                                                           const std::vector<uint8_t> *in, uint64_t want,
                                                           std::vector<uint8_t> *whole) {
  return decode_once(who, rs, path, *in, want, *whole);
}

int main(int argc, char **argv) {
  if (argc >= 4 && (std::strcmp(argv[1], "--one") == 0 || std::strcmp(argv[1], "--rss") == 0)) {
    bool one = std::strcmp(argv[1], "--one") == 0;
    std::string who = argv[2];
    uint32_t rs = one ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 65536;
    std::string path = argv[one ? 4 : 3];
    std::vector<uint8_t> in;
    uint64_t want = 0;
    std::vector<uint8_t> whole;
    // Only the decoders that work from memory load the file. For the others in and whole stay
    // empty, so the reported RSS holds no copy of the input or output.
    if (who == "isal" || who == "libdeflate") {
      in = slurp(twin(path).c_str());
      want = origsize(in);
      whole.resize(want);
    } else {
      want = VekGetOrigSize(twin(path).c_str());
    }
    uint64_t n = measured_run(who.c_str(), rs, path.c_str(), &in, want, &whole);
    if (one)
      std::printf("%s %u %s: %llu bytes\n", who.c_str(), rs, path.c_str(), static_cast<unsigned long long>(n));
    else
      std::printf("%ld\n", peak_rss());
    return 0;
  }

  int runs = 5;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    runs = std::atoi(argv[2]);
    first = 3;
  }
  // atoi gives 0 for text that is not a number, so a bad RUNS value ends here too.
  if (first >= argc || runs < 1) {
    std::fprintf(stderr, "usage: %s [-r RUNS] FILE...\n", argv[0]);
    return 2;
  }
  std::vector<fileresult> all;
  for (int i = first; i < argc; i++) {
    fileresult fr;
    bench_file(argv[i], runs, fr);
    // Progress goes to stderr, which leaves only the tables on stdout.
    std::fprintf(stderr, "%s: vekunz 64 KiB %.0f MB/s, zlib %.0f, ISA-L %.0f\n", fr.name.c_str(), fr.ours[2], fr.zl[2],
                 fr.isal64);
    all.push_back(fr);
  }
  print_tables(all, runs);
  return 0;
}
