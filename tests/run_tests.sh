#!/usr/bin/env bash
# run_tests.sh - builds the library and runs its tests, in named passes.
#   bash tests/run_tests.sh                   all passes: regular sanitize valgrind fuzz windows
#   bash tests/run_tests.sh regular fuzz      only the named passes
# First tools/setup.sh installs what the passes need (each pass has a group of its name there), or says what is
# missing and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

pass_regular() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs" --no-tests=error
}

# vekunz32.dll cross-built, its export table checked, and its Windows hosts run under wine.
pass_windows() { bash tests/windows.sh "$jobs"; }

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any finding stops the run.
# The assertions are compiled in (no NDEBUG), and the library's input buffer holds 61 bytes, so that its refills
# fall inside every test's input.
# The install test is the regular pass's: its consumers are plain programs, which cannot load a sanitized library.
pass_sanitize() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  CC=gcc CXX=g++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DVEKUNZ_INBUFSIZ=61 \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build build-san -j "$jobs"
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs" -E '^install_and_consume'
}

# The black-box tests, which dlopen the library, and the corpus replay under memcheck, from the regular build.
# The machine's own .gz files are left to the other passes: under memcheck they alone would take many minutes.
pass_valgrind() {
  [ -x build/tests/host_tests ] || pass_regular
  local vg=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
    --suppressions=tests/valgrind.supp)
  "${vg[@]}" build/tests/host_tests --gtest_filter='-shards/realfiles.*'
  "${vg[@]}" build/fuzz/vekunz_replay fuzz/corpus
  "${vg[@]}" build/fuzz/deflate_replay fuzz/corpus-deflate
}

# Each libFuzzer target for a bounded time from its seed corpus; a finding fails the pass.
pass_fuzz() {
  bash fuzz/run.sh "${FUZZ_SECONDS:-30}"
}

passes=("$@")
[ ${#passes[@]} -gt 0 ] || passes=(regular sanitize valgrind fuzz windows)
bash tools/setup.sh "${passes[@]}"
for p in "${passes[@]}"; do
  echo "=== pass: $p"
  "pass_$p"
done
