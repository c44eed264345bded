# sources.cmake - the library's source files, once: the library, the white-box tests and the fuzz builds use
# this list. Paths are from the top of the tree: prefix them with it. VEKUNZX_SOURCES is the extended interface,
# which the extended library (libvekunz32x) adds to the rest.
set(VEKUNZX_SOURCES src/vekunzx.cpp src/reasons.cpp)
set(VEKUNZ_SOURCES
  src/vekunz.cpp
  src/sysfile.cpp
  src/stream.cpp
  src/header.cpp
  src/lzerror.cpp
  src/state.cpp
  src/inflate.cpp
  src/blocksetup.cpp
  src/window.cpp
  src/codetables.cpp
  src/fastcodes.cpp
  src/fastdirect.cpp
  src/fastsymbol.cpp
  src/crc32.cpp
  src/cpu.cpp)
