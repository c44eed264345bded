# linux-cross.cmake - what the Linux cross toolchains share: Debian's cross compilers for vekunz_triplet, their root
# with the target's packages (CMAKE_FIND_ROOT_PATH on the command line adds more), and qemu-user to run the programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${vekunz_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${vekunz_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${vekunz_triplet})
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${vekunz_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target's C and C++ run-time libraries come from the cross compiler's root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${vekunz_qemu} -L /usr/${vekunz_triplet})
