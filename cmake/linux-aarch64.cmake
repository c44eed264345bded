# linux-aarch64.cmake - CMake toolchain for cross-building for 64-bit Arm Linux with aarch64-linux-gnu-g++; the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(vekunz_triplet aarch64-linux-gnu)
set(vekunz_qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
