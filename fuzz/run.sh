#!/usr/bin/env bash
# run.sh - builds the libFuzzer target with clang in build-fuzz and runs it from the seed corpus.
#   bash fuzz/run.sh [seconds] [workers]    default 60 seconds, 1 worker; fails on any finding
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j 4
# New inputs go to a scratch corpus in the build directory; the seeds stay as committed.
mkdir -p build-fuzz/corpus build-fuzz/findings
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
args=(-dict=fuzz/vekunz.dict -max_len=4096 -timeout=10 -rss_limit_mb=2048 -max_total_time="$seconds"
  -artifact_prefix=build-fuzz/findings/ -print_final_stats=1)
if [ "$workers" -gt 1 ]; then
  args+=(-jobs="$workers" -workers="$workers")
fi
build-fuzz/vekunz_fuzz "${args[@]}" build-fuzz/corpus fuzz/corpus
