// vekunz.cpp - the six exported functions: the held input file and the calls into the stream reader.
#include "vekunz.h"

#include "lzerror.h"
#include "stream.h"

#include <cstdio>

// What differs between the platforms: how the six functions get into the
// export table, and the file position wide enough for any file's length.
#ifdef _WIN32
// vekunz32.def names the DLL's exports, with a leading underscore, and their ordinals.
#define VEKUNZ_EXPORT
namespace {
using filepos = __int64;
int seekfile(std::FILE *g, filepos pos, int whence) { return _fseeki64(g, pos, whence); }
filepos tellfile(std::FILE *g) { return _ftelli64(g); }
} // namespace
#else
#define VEKUNZ_EXPORT __attribute__((visibility("default")))
namespace {
using filepos = off_t;
int seekfile(std::FILE *g, filepos pos, int whence) { return fseeko(g, pos, whence); }
filepos tellfile(std::FILE *g) { return ftello(g); }
} // namespace
// The export table's names: the same functions with a leading underscore.
extern "C" {
VEKUNZ_EXPORT int _VekUnzAlloc(void) __attribute__((alias("VekUnzAlloc")));
VEKUNZ_EXPORT int _VekUnzOpen(const char *, int) __attribute__((alias("VekUnzOpen")));
VEKUNZ_EXPORT int _VekUnzRead(void *, uint32_t) __attribute__((alias("VekUnzRead")));
VEKUNZ_EXPORT void _VekUnzFree(void) __attribute__((alias("VekUnzFree")));
VEKUNZ_EXPORT int _VekUnzClose(void) __attribute__((alias("VekUnzClose")));
VEKUNZ_EXPORT uint32_t _VekGetOrigSize(const char *) __attribute__((alias("VekGetOrigSize")));
}
#endif

namespace {
std::FILE *f; // the input file of the stream, held from open to close
}

extern "C" {

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzAlloc(void) { return unzalloc(); }

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzOpen(const char *path, int ziptype) {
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

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzRead(void *buf, uint32_t len) { return unzread(static_cast<char *>(buf), len); }

VEKUNZ_EXPORT void VEKUNZ_CALL VekUnzFree(void) { unzfree(); }

VEKUNZ_EXPORT int VEKUNZ_CALL VekUnzClose(void) {
  if (!f)
    return 0;
  int r = unzclose();
  std::fclose(f);
  f = nullptr;
  return r;
}

VEKUNZ_EXPORT uint32_t VEKUNZ_CALL VekGetOrigSize(const char *path) {
  if (!path)
    return 0;
  std::FILE *g = std::fopen(path, "rb");
  if (!g)
    return 0;
  unsigned char b[4];
  bool ok = seekfile(g, 0, SEEK_END) == 0;
  filepos pos = ok ? tellfile(g) - 4 : -1;
  ok = ok && pos >= 0 && seekfile(g, pos, SEEK_SET) == 0 && std::fread(b, 4, 1, g) == 1;
  std::fclose(g);
  if (!ok)
    return 0;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}
}
