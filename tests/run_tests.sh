#!/usr/bin/env bash
# run_tests.sh - builds the library and runs its tests, in named passes.
#   bash tests/run_tests.sh            all passes
#   bash tests/run_tests.sh regular    only the named passes
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

pass_regular() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# vekunz32.dll cross-built, its export table checked, and its Windows hosts run under wine.
pass_windows() { bash tests/windows.sh "$jobs"; }

passes=("$@")
[ ${#passes[@]} -gt 0 ] || passes=(regular windows)
for p in "${passes[@]}"; do
  echo "=== pass: $p"
  "pass_$p"
done
