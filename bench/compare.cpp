// compare.cpp - prints everything a build of the library gives at its six functions over a fixed set of streams,
// so that two builds can be compared line by line (bench/compare.sh).
//
//   vekunz_compare LIB.so [FILE...]
//
// The set: the FILEs given (the benchmark corpus) and streams made here with zlib's compressor (levels 1, 6 and
// 9, fixed codes only, Huffman only, runs, many small blocks, stored blocks between Huffman blocks, small windows
// and far distances), each as gzip and as zip, each also cut short at several places and with single bits
// flipped. Every stream is read under several schedules (1 byte, fixed sizes, seeded random sizes with zeros,
// an early close). One line per stream and schedule: the number of reads, a hash of every read's result, of the
// delivered bytes, of the byte past each read's buffer (which the library must leave as it was; the rest of the
// buffer after the delivered bytes it may change), and the close result.
#include <zlib.h>

#include "containerwriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int (*vunzopen)(const char *, int);
int (*vunzread)(void *, uint32_t);
int (*vunzclose)(void);
int (*vunzalloc)(void);
void (*vunzfree)(void);

template <typename F> void resolve(void *lib, F &f, const char *name) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  if (!f) {
    std::fprintf(stderr, "no %s in the library\n", name);
    std::exit(2);
  }
}

// A 64-bit hash fed word by word; equal inputs give equal values on any build.
struct hasher {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  void word(uint64_t w) {
    h ^= w;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  void data(const uint8_t *p, size_t n) {
    word(n);
    for (; n >= 8; n -= 8, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      word(w);
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    word(w);
  }
};

// xorshift64*: the same sequence everywhere.
struct rng {
  uint64_t s;
  explicit rng(uint64_t seed) : s(seed * 2654435761u + 1) {}
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// --- Data to compress ---

bytes text(size_t n, uint64_t seed) {
  static const char *const words[] = {"the",   "of",     "and",    "stream", "window", "block",  "code",    "length",
                                      "match", "symbol", "read",   "byte",   "table",  "header", "literal", "bits",
                                      "input", "output", "buffer", "a",      "is",     "in",     "to",      "with"};
  rng r(seed);
  bytes out;
  while (out.size() < n) {
    unsigned w = r.below(24);
    w = w * r.below(24) / 24; // short words more often
    const char *s = words[w];
    out.insert(out.end(), s, s + std::strlen(s));
    unsigned c = r.below(20);
    out.push_back(c == 0 ? '\n' : c == 1 ? ',' : c == 2 ? '.' : ' ');
  }
  out.resize(n);
  return out;
}

bytes binary(size_t n, uint64_t seed) {
  rng r(seed);
  bytes out;
  uint32_t counter = 0;
  while (out.size() < n) {
    uint32_t rec[4] = {counter++, static_cast<uint32_t>(r.below(256)), 0x00010000u | r.below(16),
                       static_cast<uint32_t>(r.next())};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(rec);
    out.insert(out.end(), p, p + sizeof rec);
  }
  out.resize(n);
  return out;
}

bytes randombytes(size_t n, uint64_t seed) {
  rng r(seed);
  bytes out(n);
  for (uint8_t &b : out)
    b = static_cast<uint8_t>(r.next() >> 56);
  return out;
}

// Runs of one byte and short periods (distances 1 to 40), of every length.
bytes runs(size_t n, uint64_t seed) {
  rng r(seed);
  bytes out;
  while (out.size() < n) {
    unsigned period = 1 + r.below(r.below(2) ? 9 : 40);
    unsigned len = 1 + r.below(r.below(2) ? 40 : 600);
    size_t start = out.size();
    for (unsigned i = 0; i < period; i++)
      out.push_back(static_cast<uint8_t>(r.next()));
    for (unsigned i = 0; i < len; i++)
      out.push_back(out[start + i % period]);
  }
  out.resize(n);
  return out;
}

// Random blocks repeated at distances at and just below the window's size.
bytes far(size_t n, uint64_t seed) {
  bytes base = randombytes(32768, seed);
  bytes out;
  const size_t periods[] = {32768, 32767, 32766, 32700, 32768, 32512};
  unsigned i = 0;
  while (out.size() < n) {
    size_t p = periods[i++ % 6];
    if (out.size() < p) {
      out.insert(out.end(), base.begin(), base.begin() + static_cast<long>(p));
      continue;
    }
    size_t from = out.size() - p;
    for (size_t j = 0; j < 5000; j++)
      out.push_back(out[from + j]);
  }
  out.resize(n);
  return out;
}

// --- Compressed streams ---

// Raw deflate of data with the given parameters; every flush-th byte, a flush of that kind
// (Z_NO_FLUSH: none); with stored set, every other stretch of stored bytes at level 0.
bytes deflate_raw(const bytes &data, int level, int strategy, int wbits, int memlevel, size_t flushevery, int flush,
                  bool stored) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -wbits, memlevel, strategy) != Z_OK)
    std::abort();
  bytes out(deflateBound(&z, data.size()) + data.size() / 8 + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  size_t step = flushevery ? flushevery : data.size();
  unsigned part = 0;
  do {
    size_t n = std::min(step, data.size() - pos);
    if (stored && pos > 0) {
      if (deflateParams(&z, (part & 1) ? 0 : level, strategy) != Z_OK)
        std::abort();
    }
    z.next_in = const_cast<uint8_t *>(data.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    int f = pos == data.size() ? Z_FINISH : (flushevery ? flush : Z_NO_FLUSH);
    int r = deflate(&z, f);
    if (r != Z_OK && r != Z_STREAM_END)
      std::abort();
    part++;
  } while (pos < data.size());
  if (data.empty() && deflate(&z, Z_FINISH) != Z_STREAM_END)
    std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

uint32_t crc_of(const bytes &data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

bytes gzipfile(const bytes &raw, const bytes &data) {
  return gzip_file(gzip_fields{}, raw, crc_of(data), static_cast<uint32_t>(data.size()));
}

// One deflated member and its central directory; with desc, the CRC-32 and sizes follow the data.
bytes zipfile(const bytes &raw, const bytes &data, bool desc) {
  zip_fields z;
  z.name = "data";
  z.date = 0;
  z.desc = desc ? descriptor::with_signature : descriptor::none;
  return zip_file(z, raw, crc_of(data), static_cast<uint32_t>(data.size()));
}

struct streamcase {
  std::string name;
  bytes file;
  bool whole; // not cut or flipped: read under every schedule
};

void addvariants(std::vector<streamcase> &cases, const std::string &name, const bytes &file, size_t datastart,
                 uint64_t seed) {
  cases.push_back({name, file, true});
  size_t n = file.size();
  // Cut inside the data at eight places, and in the trailer or the records after it.
  for (unsigned k = 1; k <= 8; k++) {
    size_t cut = datastart + (n - datastart) * k / 9;
    cases.push_back(
        {name + "/cut" + std::to_string(cut), bytes(file.begin(), file.begin() + static_cast<long>(cut)), false});
  }
  for (size_t less : {1, 3, 8, 12}) {
    if (less < n)
      cases.push_back(
          {name + "/less" + std::to_string(less), bytes(file.begin(), file.end() - static_cast<long>(less)), false});
  }
  // Single bits flipped in the data.
  rng r(seed);
  for (unsigned k = 0; k < 8 && n > datastart + 16; k++) {
    size_t bit = datastart * 8 + r.below(static_cast<uint32_t>((n - datastart - 8) * 8));
    bytes g = file;
    g[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    cases.push_back({name + "/flip" + std::to_string(bit), g, false});
  }
}

std::vector<streamcase> generated() {
  struct kind {
    const char *name;
    bytes data;
  };
  std::vector<kind> kinds = {
      {"text", text(400000, 1)},
      {"binary", binary(300000, 2)},
      {"random", randombytes(70000, 3)},
      {"runs", runs(300000, 4)},
      {"far", far(200000, 5)},
      {"empty", {}},
      {"one", text(1, 6)},
      {"small", text(300, 7)},
      {"k40", binary(40000, 8)},
      {"mixed",
       [] {
         bytes m = text(100000, 9);
         bytes b = randombytes(20000, 10), c = runs(60000, 11), d = binary(80000, 12);
         m.insert(m.end(), b.begin(), b.end());
         m.insert(m.end(), c.begin(), c.end());
         m.insert(m.end(), d.begin(), d.end());
         return m;
       }()},
  };
  struct method {
    const char *name;
    int level, strategy, wbits, memlevel;
    size_t flushevery;
    int flush;
    bool stored;
  };
  const method methods[] = {
      {"l1", 1, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, false},
      {"l6", 6, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, false},
      {"l9", 9, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, false},
      {"fixed", 6, Z_FIXED, 15, 8, 0, Z_NO_FLUSH, false},
      {"huffonly", 6, Z_HUFFMAN_ONLY, 15, 8, 0, Z_NO_FLUSH, false},
      {"rle", 6, Z_RLE, 15, 8, 0, Z_NO_FLUSH, false},
      {"smallblocks", 6, Z_DEFAULT_STRATEGY, 15, 1, 0, Z_NO_FLUSH, false},
      {"partialflush", 6, Z_DEFAULT_STRATEGY, 15, 8, 997, Z_PARTIAL_FLUSH, false},
      {"syncflush", 9, Z_DEFAULT_STRATEGY, 15, 8, 4093, Z_SYNC_FLUSH, false},
      {"storedbetween", 6, Z_DEFAULT_STRATEGY, 15, 8, 30011, Z_NO_FLUSH, true},
      {"stored", 0, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, false},
      {"window9", 6, Z_DEFAULT_STRATEGY, 9, 8, 0, Z_NO_FLUSH, false},
  };
  std::vector<streamcase> cases;
  uint64_t seed = 100;
  for (const kind &k : kinds) {
    for (const method &m : methods) {
      bytes raw = deflate_raw(k.data, m.level, m.strategy, m.wbits, m.memlevel, m.flushevery, m.flush, m.stored);
      std::string name = std::string(k.name) + "-" + m.name;
      addvariants(cases, name + ".gz", gzipfile(raw, k.data), 10, seed++);
      bool desc = (seed & 1) != 0;
      addvariants(cases, name + (desc ? ".dzip" : ".zip"), zipfile(raw, k.data, desc), 34, seed++);
    }
  }
  return cases;
}

// --- Reading ---

struct schedule {
  const char *name;
  uint32_t fixed;  // read size, or 0 for seeded random sizes
  bool earlyclose; // close after the first 100,000 bytes
};

constexpr uint64_t OUTCAP = 256u << 20; // a damaged stream may expand a lot: reading stops here

// Reads the file under one schedule; one line of digests.
std::string run(const std::string &path, const schedule &s, uint64_t seed) {
  static bytes buf;
  constexpr uint8_t FILL = 0x5A;
  hasher results, out, rest;
  rng r(seed);
  int o = vunzopen(path.c_str(), 0);
  results.word(static_cast<uint64_t>(o));
  uint64_t total = 0;
  unsigned reads = 0;
  int afterend = 0; // the short or failed read and two more after it
  while (afterend < 3 && total < OUTCAP && !(s.earlyclose && total >= 100000)) {
    uint32_t len = s.fixed;
    if (!len) {
      uint32_t c = r.below(100);
      len = c < 5    ? 0
            : c < 45 ? 1 + r.below(8)
            : c < 75 ? 9 + r.below(600)
            : c < 92 ? 601 + r.below(40000)
                     : 40001 + r.below(300000);
    }
    if (buf.size() < len + 1)
      buf.resize(len + 1);
    std::memset(buf.data(), FILL, len + 1);
    int n = vunzread(buf.data(), len);
    reads++;
    results.word(static_cast<uint64_t>(static_cast<int64_t>(n)));
    if (n > 0) {
      out.data(buf.data(), static_cast<size_t>(n));
      total += static_cast<uint64_t>(n);
    }
    // The byte past the buffer must be untouched.
    rest.data(buf.data() + len, 1);
    if (n < 0 || static_cast<uint32_t>(n) < len)
      afterend++;
  }
  int c = vunzclose();
  char line[512];
  std::snprintf(line, sizeof line, "%s %s: open %d reads %u out %llu res %016llx data %016llx rest %016llx close %d",
                path.substr(path.find_last_of('/') + 1).c_str(), s.name, o, reads,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(results.h),
                static_cast<unsigned long long>(out.h), static_cast<unsigned long long>(rest.h), c);
  return line;
}

void writefile(const std::string &path, const bytes &b) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIB.so [FILE...]\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  resolve(lib, vunzopen, "VekUnzOpen");
  resolve(lib, vunzread, "VekUnzRead");
  resolve(lib, vunzclose, "VekUnzClose");
  resolve(lib, vunzalloc, "VekUnzAlloc");
  resolve(lib, vunzfree, "VekUnzFree");

  const schedule all[] = {{"1", 1, false},         {"2", 2, false},           {"7", 7, false},
                          {"300", 300, false},     {"4096", 4096, false},     {"32767", 32767, false},
                          {"65536", 65536, false}, {"1M", 1u << 20, false},   {"random", 0, false},
                          {"random2", 0, false},   {"4096+close", 4096, true}};
  const schedule few[] = {{"1", 1, false}, {"4096", 4096, false}, {"random", 0, false}, {"1M", 1u << 20, false}};

  char dir[] = "/tmp/vekunz_compare.XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 2;
  }
  std::string path = std::string(dir) + "/";
  std::vector<streamcase> cases = generated();
  size_t lines = 0;
  uint64_t seed = 1;
  // The window is allocated by the host for every other stream and released after it, as a host may do.
  for (size_t i = 0; i < cases.size(); i++) {
    const streamcase &c = cases[i];
    std::string name = c.name;
    for (char &ch : name)
      if (ch == '/')
        ch = '_';
    std::string p = path + name;
    writefile(p, c.file);
    if (i & 1)
      vunzalloc();
    if (c.whole) {
      for (const schedule &s : all) {
        std::printf("%s\n", run(p, s, seed++).c_str());
        lines++;
      }
    } else {
      for (const schedule &s : few) {
        std::printf("%s\n", run(p, s, seed++).c_str());
        lines++;
      }
    }
    if (i & 1)
      vunzfree();
    std::remove(p.c_str());
  }
  rmdir(dir);
  for (int i = 2; i < argc; i++)
    for (const schedule &s : all) {
      std::printf("%s\n", run(argv[i], s, seed++).c_str());
      lines++;
    }
  std::fprintf(stderr, "%zu streams, %zu lines\n", cases.size() + static_cast<size_t>(argc - 2), lines);
  return 0;
}
