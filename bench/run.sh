#!/usr/bin/env bash
# run.sh - the whole benchmark: installs the peers if missing, builds, makes the corpus, prints the tables and
# draws the first as a chart.
#   bash bench/run.sh [MIB] [RUNS]     MIB per corpus input (default 50), RUNS per figure (default 5)
# Environment: BENCH_CORPUS (corpus directory, default build-bench/corpus-MIB), BENCH_FILES (the corpus files to
# time, by name, default all), BENCH_CALLGRIND=0 skips the instruction counts.
# The tables also go to build-bench/results.md, the chart (bench/chart.py) to build-bench/chart.png.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-50}
runs=${2:-5}
corpus=${BENCH_CORPUS:-build-bench/corpus-$mib}

# The chart needs matplotlib: the python3 first in the path, or the system's, which Debian's package serves.
chartpy=python3
"$chartpy" -c 'import matplotlib' 2>/dev/null || chartpy=/usr/bin/python3
if [ ! -f /usr/include/libdeflate.h ] || [ ! -f /usr/include/isa-l/igzip_lib.h ] || ! command -v valgrind >/dev/null ||
  ! "$chartpy" -c 'import matplotlib' 2>/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends libdeflate-dev libisal-dev zlib1g-dev valgrind cmake ninja-build \
    g++ python3 python3-matplotlib >/dev/null
fi

cmake -S bench -B build-bench -G Ninja >/dev/null
cmake --build build-bench -j 4 >/dev/null
[ -f "$corpus/records-ig3.zip" ] || python3 bench/make_corpus.py "$corpus" "$mib"

files=()
if [ -n "${BENCH_FILES:-}" ]; then
  for f in $BENCH_FILES; do files+=("$corpus/$f"); done
else
  for name in text source binary tar dbdump records; do
    for enc in 1 6 9 ld6 ld12 ig0 ig1 ig2 ig3; do
      files+=("$corpus/$name-$enc.gz" "$corpus/$name-$enc.zip")
    done
  done
fi
{
  echo "# vekunz32 benchmark: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), on $(nproc) of its cores"
  ./build-bench/vekunz_bench -r "$runs" "${files[@]}"
} | tee build-bench/results.md
"$chartpy" bench/chart.py build-bench/results.md build-bench/chart.png

# Instructions per output byte under callgrind, on a small corpus, 64 KiB reads (libdeflate: whole buffer).
[ "${BENCH_CALLGRIND:-1}" = 0 ] && exit 0
small=build-bench/corpus-4
[ -f "$small/records-ig3.zip" ] || python3 bench/make_corpus.py "$small" 4 >/dev/null
{
  echo
  echo "Instructions per output byte (valgrind --tool=callgrind, 4 MiB inputs at level 6, 64 KiB reads):"
  echo
  echo "| file | vekunz | zlib gzread | ISA-L | libdeflate |"
  echo "|---|---:|---:|---:|---:|"
  for name in text source binary tar dbdump records; do
    f=$small/$name-6.gz
    size=$(python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(int.from_bytes(d[-4:],'little'))" "$f")
    row="| $name-6.gz"
    for who in vekunz zlib isal libdeflate; do
      out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=measured_run \
        ./build-bench/vekunz_bench --one "$who" 65536 "$f" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
      row="$row | $(python3 -c "print('%.2f' % ($out / $size))")"
    done
    echo "$row |"
  done
} | tee -a build-bench/results.md
