# linux-i686.cmake - CMake toolchain for cross-building for 32-bit x86 Linux with i686-linux-gnu-g++; the tests run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(vekunz_triplet i686-linux-gnu)
set(vekunz_qemu i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
