// host.h - the built shared library loaded the way a host loads it: dlopen and
// the six functions looked up by name.
#ifndef VEKUNZ_HOST_H
#define VEKUNZ_HOST_H

#include <cstdint>
#include <dlfcn.h>
#include <string>

#include "testutil.h"
#include "vekunz.h"

struct vekunz_api {
  int (*alloc)(void);
  int (*open)(const char *, int);
  int (*read)(void *, uint32_t);
  void (*free)(void);
  int (*close)(void);
  uint32_t (*origsize)(const char *);
};

// The library, loaded once for the test program; prefix "" or "_" picks the spelling.
inline void *vekunz_handle() {
  static void *h = dlopen(VEKUNZ_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  return h;
}

inline vekunz_api vekunz_load(const std::string &prefix = "") {
  void *h = vekunz_handle();
  vekunz_api a{};
  if (!h)
    return a;
  auto sym = [&](const char *name) { return dlsym(h, (prefix + name).c_str()); };
  a.alloc = reinterpret_cast<int (*)(void)>(sym("VekUnzAlloc"));
  a.open = reinterpret_cast<int (*)(const char *, int)>(sym("VekUnzOpen"));
  a.read = reinterpret_cast<int (*)(void *, uint32_t)>(sym("VekUnzRead"));
  a.free = reinterpret_cast<void (*)(void)>(sym("VekUnzFree"));
  a.close = reinterpret_cast<int (*)(void)>(sym("VekUnzClose"));
  a.origsize = reinterpret_cast<uint32_t (*)(const char *)>(sym("VekGetOrigSize"));
  return a;
}

// What one pass over a file gives: the bytes, the result of the last read and of the close.
struct readout {
  bytes data;
  int lastread = 0;
  int open = 0;
  int close = 0;
};

// Opens path, reads it in chunks of the given sizes (cycled) until a short read, -1, or more
// than limit bytes (a decoder that makes bytes of nothing must fail a test, not hang it), and closes.
inline readout read_all(const vekunz_api &a, const char *path, const std::vector<uint32_t> &chunks,
                        int ziptype = VEKUNZ_DETECT, size_t limit = SIZE_MAX) {
  readout r;
  r.open = a.open(path, ziptype);
  if (r.open == VEKUNZ_OPEN_OK) {
    bytes buf;
    for (size_t i = 0; r.data.size() <= limit; i++) {
      uint32_t want = chunks[i % chunks.size()];
      buf.resize(want);
      int n = a.read(buf.data(), want);
      r.lastread = n;
      if (n < 0)
        break;
      r.data.insert(r.data.end(), buf.begin(), buf.begin() + n);
      if (static_cast<uint32_t>(n) < want)
        break;
    }
  }
  r.close = a.close();
  return r;
}

#endif
