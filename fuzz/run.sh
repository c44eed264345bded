#!/usr/bin/env bash
# run.sh - builds the libFuzzer targets with clang in build-fuzz and runs each from its seed corpus.
#   bash fuzz/run.sh [seconds] [workers] [target...]    default 60 seconds each, 1 worker, both targets
# vekunz_fuzz takes its input as the file; deflate_fuzz makes a valid stream of it. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(vekunz_fuzz deflate_fuzz)
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j 4
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  case $target in
  vekunz_fuzz) seeds=fuzz/corpus opts=(-dict=fuzz/vekunz.dict -max_len=4096) ;;
  deflate_fuzz) seeds=fuzz/corpus-deflate opts=(-max_len=512) ;;
  *) echo "no fuzz target $target" >&2 && exit 2 ;;
  esac
  # New inputs go to a scratch corpus in the build directory; the seeds stay as committed.
  scratch=build-fuzz/corpus-$target
  mkdir -p "$scratch"
  args=("${opts[@]}" -timeout=10 -rss_limit_mb=2048 -max_total_time="$seconds"
    -artifact_prefix=build-fuzz/findings/"$target"- -print_final_stats=1)
  if [ "$workers" -gt 1 ]; then
    args+=(-jobs="$workers" -workers="$workers")
  fi
  echo "=== $target: $seconds seconds, $workers worker(s)"
  build-fuzz/"$target" "${args[@]}" "$scratch" "$seeds"
done
