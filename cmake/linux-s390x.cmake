# linux-s390x.cmake - CMake toolchain for cross-building for 64-bit IBM Z (big-endian) Linux with s390x-linux-gnu-g++; the tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(vekunz_triplet s390x-linux-gnu)
set(vekunz_qemu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
