// vekunz.cpp - the six exported functions: the held input file and the calls into the stream reader.
#include "vekunz.h"

#include "lzerror.h"
#include "stream.h"

#include <cstdio>

#define VEKUNZ_EXPORT __attribute__((visibility("default")))

namespace {
std::FILE *f; // the input file of the stream, held from open to close
}

extern "C" {

VEKUNZ_EXPORT int VekUnzAlloc(void) { return unzalloc(); }

VEKUNZ_EXPORT int VekUnzOpen(const char *path, int ziptype) {
  if (f) {
    // Only the library holds this file: end its stream and close it, or
    // nobody could.
    unzdetach();
    std::fclose(f);
    f = nullptr;
  }
  if (!path)
    return LZ_E_INTERNAL;
  f = std::fopen(path, "rb");
  if (!f)
    return LZ_E_INTERNAL;
  // The library reads in large blocks into its own buffer, so the file needs none.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return unzopen(f, ziptype);
}

VEKUNZ_EXPORT int VekUnzRead(void *buf, uint32_t len) { return unzread(static_cast<char *>(buf), len); }

VEKUNZ_EXPORT void VekUnzFree(void) { unzfree(); }

VEKUNZ_EXPORT int VekUnzClose(void) {
  if (!f)
    return 0;
  int r = unzclose();
  std::fclose(f);
  f = nullptr;
  return r;
}

VEKUNZ_EXPORT uint32_t VekGetOrigSize(const char *path) {
  if (!path)
    return 0;
  std::FILE *g = std::fopen(path, "rb");
  if (!g)
    return 0;
  unsigned char b[4];
  bool ok = fseeko(g, 0, SEEK_END) == 0;
  off_t pos = ok ? ftello(g) - 4 : -1;
  ok = ok && pos >= 0 && fseeko(g, pos, SEEK_SET) == 0 && std::fread(b, 4, 1, g) == 1;
  std::fclose(g);
  if (!ok)
    return 0;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// The export table's names: the same functions with a leading underscore.
VEKUNZ_EXPORT int _VekUnzAlloc(void) __attribute__((alias("VekUnzAlloc")));
VEKUNZ_EXPORT int _VekUnzOpen(const char *, int) __attribute__((alias("VekUnzOpen")));
VEKUNZ_EXPORT int _VekUnzRead(void *, uint32_t) __attribute__((alias("VekUnzRead")));
VEKUNZ_EXPORT void _VekUnzFree(void) __attribute__((alias("VekUnzFree")));
VEKUNZ_EXPORT int _VekUnzClose(void) __attribute__((alias("VekUnzClose")));
VEKUNZ_EXPORT uint32_t _VekGetOrigSize(const char *) __attribute__((alias("VekGetOrigSize")));
}
