#!/usr/bin/env bash
# run_tests.sh - builds the library and runs its tests, in named passes.
#   bash tests/run_tests.sh                   all passes: regular sanitize valgrind fuzz windows cpus cross clang musl
#   bash tests/run_tests.sh regular fuzz      only the named passes
# Environment: JOBS, the parallel jobs of the builds and of ctest (default: the processors there are);
# FUZZ_SECONDS, how long each fuzz target runs (default 30).
# First tools/setup.sh installs what the passes need (each pass has a group of its name there), or says what is
# missing and stops. Every build treats a compiler warning as an error. The passes pick their tests by ctest label
# (tests/CMakeLists.txt says which tests have which).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
werror=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON

# The zlib and GoogleTest of another processor's Debian, unpacked into dir (not installed: their versions need not
# match this machine's). tools/setup.sh has added the processor's dpkg architecture, so that apt-get finds them.
#   target_packages DEBIAN_ARCH DIR
target_packages() {
  local arch=$1 dir=$2
  [ -f "$dir/.unpacked" ] && return
  rm -rf "$dir"
  mkdir -p "$dir/debs"
  (cd "$dir/debs" && apt-get download -qq zlib1g-dev:"$arch" libgtest-dev:"$arch" 2>/dev/null)
  local deb
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir"
  done
  touch "$dir/.unpacked"
}

pass_regular() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror"
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs" --no-tests=error
}

# vekunz32.dll cross-built for 32-bit and 64-bit Windows, its export table checked, and its Windows hosts run under wine.
pass_windows() { bash tests/windows.sh "$jobs"; }

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any finding stops the run.
# The assertions are compiled in (no NDEBUG), and the library's input buffer holds 61 bytes, so that its refills
# fall inside every test's input.
# The install test is the regular pass's: its consumers are plain programs, which cannot load a sanitized library.
# The checks of the tree are the same in every build: the regular pass runs them.
pass_sanitize() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  CC=gcc CXX=g++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DVEKUNZ_INBUFSIZ=61 \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build build-san -j "$jobs"
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs" --no-tests=error -LE '^(install|tree)$'
}

# The black-box tests, which dlopen the library, and the corpus replay under memcheck, from a build of their own,
# configured as the regular one and made from this tree each time: a build/ left by another state of the tree, or
# configured otherwise, is never what they test. The machine's own .gz files are left to the other passes: under
# memcheck they alone would take many minutes.
pass_valgrind() {
  cmake -S . -B build-valgrind -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror"
  cmake --build build-valgrind -j "$jobs" --target host_tests ext_tests vekunz_replay deflate_replay
  local vg=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
    --suppressions=tests/valgrind.supp)
  "${vg[@]}" build-valgrind/tests/host_tests --gtest_filter='-shards/realfiles.*'
  "${vg[@]}" build-valgrind/tests/ext_tests
  "${vg[@]}" build-valgrind/fuzz/vekunz_replay fuzz/corpus
  "${vg[@]}" build-valgrind/fuzz/deflate_replay fuzz/corpus-deflate
}

# Each libFuzzer target for a bounded time from its seed corpus; a finding fails the pass. fuzz/run.sh configures
# build-fuzz again with its own settings, and the warnings setting configured here stays.
pass_fuzz() {
  CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja "$werror" >/dev/null
  bash fuzz/run.sh "${FUZZ_SECONDS:-30}"
}

# The tests that reach the code the x86-64 dispatch chooses (the white-box and the black-box tests of the library
# and the corpus replays), once per build it can choose, each on an emulated processor that has just what that build
# needs: none of the accelerated builds (Nehalem), the carry-less-multiply CRC-32 alone (a Haswell without AVX and
# BMI, which reports a Haswell model), and the CRC-32 and the BMI2 stretch (a Haswell). A test of each run checks that
# the dispatch took the builds expected. The regular pass runs them on this machine's processor, which alone runs
# the wide CRC-32: qemu does not emulate VPCLMULQDQ. Left out here, as they take no path of a processor's own:
# vekunzcat (a host of the same library), the install, the checks of the tree; and the decoding of this machine's own
# files and the GiB of output of the memory test, which add nothing here that the rest does not cover.
pass_cpus() {
  if [ "$(uname -m)" != x86_64 ]; then
    echo "cpus: not an x86-64 machine, nothing to emulate"
    return
  fi
  cmake -S . -B build-cpus -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-x86_64 \
    "$werror"
  cmake --build build-cpus -j "$jobs" --target unit_tests host_tests ext_tests vekunz_replay deflate_replay
  local quiet=-x2apic,-tsc-deadline,-pcid,-hle,-rtm,-invpcid # what qemu's own emulation lacks, so that it starts quietly
  local run model builds
  for run in "Nehalem portable" "Haswell,-avx,-avx2,-bmi1,-bmi2,-fma,$quiet clmul" "Haswell,$quiet clmul+bmi2"; do
    model=${run% *} builds=${run##* }
    echo "--- cpus: $model, expecting the builds: $builds"
    QEMU_CPU=$model VEKUNZ_TEST_CPU=$builds ctest --test-dir build-cpus --output-on-failure -j "$jobs" --no-tests=error \
      -L '^(unit|host|replay)$'
  done
}

# Cross builds for other processors, their tests under qemu-user: the unit, host and corpus replay tests on each,
# and those of vekunzcat on the big-endian one, where its reading of the containers' fields could differ (it has no
# code of its own for a processor, so the other two add nothing there). Left out as in the cpus pass, for the same
# reasons.
pass_cross() {
  local run arch debarch deps labels targets
  for run in "aarch64 arm64" "s390x s390x" "i686 i386"; do
    arch=${run% *} debarch=${run#* }
    deps=$PWD/build-$arch-packages
    target_packages "$debarch" "$deps"
    cmake -S . -B "build-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_FIND_ROOT_PATH="$deps" -DZLIB_USE_STATIC_LIBS=ON "$werror"
    targets=(unit_tests host_tests ext_tests vekunz_replay deflate_replay)
    labels='unit|host|replay'
    # qemu-i386 (7.2) never runs a thread or a forked child that the guest starts: the tests that run a writer
    # beside the reader run on the other processors only.
    [ "$arch" = i686 ] || labels+='|threads'
    if [ "$arch" = s390x ]; then
      labels+='|vekunzcat'
      targets+=(vekunzcat vekunzcat_tests vekunzcat_failalloc vekunzcat_failread)
    fi
    # Only what the pass runs is built.
    cmake --build "build-$arch" -j "$jobs" --target "${targets[@]}"
    ctest --test-dir "build-$arch" --output-on-failure -j "$jobs" --no-tests=error -L "^($labels)\$"
  done
}

# The whole suite built with clang, but for the checks of the tree and the hosts in other languages, which test the
# same with either compiler's library: the regular pass runs them.
pass_clang() {
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror"
  cmake --build build-clang -j "$jobs"
  ctest --test-dir build-clang --output-on-failure -j "$jobs" --no-tests=error -LE '^(tree|hosts)$'
}

# The library built for musl, with C hosts: the install test's consumers and the C host of the Windows tests, linked
# with it. Debian has no C++ library for musl, so the C++ sources compile against the C++ headers of the glibc
# toolchain, which they use for templates only (std::array, std::atomic) and not in a way that needs libstdc++ at
# run time; their one test of the glibc version is answered "older".
pass_musl() {
  local b=build-musl ver
  ver=$(g++ -dumpversion)
  mkdir -p "$b"
  cat >"$b/musl-g++" <<EOS
#!/bin/sh
exec g++ "\$@" -specs /usr/lib/x86_64-linux-musl/musl-gcc.specs -isystem /usr/include/c++/$ver \\
  -isystem /usr/include/x86_64-linux-gnu/c++/$ver '-D__GLIBC_PREREQ(a,b)=0'
EOS
  chmod +x "$b/musl-g++"
  # musl's link options drop the toolchain's --as-needed, which keeps CMake's C++ run-time off a library linked as C.
  CC=musl-gcc CXX=$PWD/$b/musl-g++ cmake -S . -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF "$werror" \
    -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--as-needed -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed
  cmake --build "$b" -j "$jobs"
  local lib
  for lib in libvekunz32.so libvekunz32x.so; do
    if objdump -p "$b/$lib" | grep NEEDED | grep -v libc.so; then
      echo "FAIL: the musl build of $lib needs more than musl's libc"
      return 1
    fi
  done
  # The directories are GNUInstallDirs' for a prefix other than /usr, where the install test installs.
  bash tests/test_install.sh shared "$PWD/$b" "$PWD" musl-gcc "$PWD/$b/musl-g++" Ninja \
    "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$b/CMakeCache.txt")" lib bin include share/doc/vekunz32
  musl-gcc -std=c11 -Wall -Wextra -Werror -DWINHOST_LINKED -Iinclude -I"$b/include" -o "$b/winhost" tests/winhost.c \
    "$b/libvekunz32.so" -Wl,-rpath,"$PWD/$b"
  musl-gcc -std=c11 -Wall -Wextra -Werror -Iinclude -I"$b/include" -o "$b/winhostx" tests/winhostx.c \
    "$b/libvekunz32x.so" -Wl,-rpath,"$PWD/$b" -lpthread
  python3 tests/winfixtures.py "$b"
  (cd "$b" && ./winhost && ./winhostx)
}

passes=("$@")
[ ${#passes[@]} -gt 0 ] || passes=(regular sanitize valgrind fuzz windows cpus cross clang musl)
bash tools/setup.sh "${passes[@]}"
for p in "${passes[@]}"; do
  echo "=== pass: $p"
  start=$SECONDS
  "pass_$p"
  echo "=== pass: $p done in $((SECONDS - start)) s"
done
