#!/usr/bin/env bash
# compare.sh - shows that two builds of the library give the same results at the six functions: every read's
# count, the bytes, that nothing is written past a read's buffer, and every close result, for the generated
# streams of compare.cpp and the benchmark corpus, under every schedule.
#   bash bench/compare.sh OLD.so NEW.so [FILE...]     FILEs default to the 4 MiB corpus (made if missing)
# Prints the count of lines compared and "identical", or the first differing lines and exits 1.
# COMPARE_RUN, if set, is a command that runs both comparisons, e.g. COMPARE_RUN='qemu-x86_64 -cpu Nehalem' for the
# builds that a processor with fewer features takes.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OLD.so NEW.so [FILE...]" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
cd "$(dirname "$0")/.."

cmake -S bench -B build-bench -G Ninja >/dev/null
cmake --build build-bench -j 4 --target vekunz_compare vekunz_recompress >/dev/null
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  corpus=build-bench/corpus-4
  [ -f "$corpus/records-ig3.zip" ] || python3 bench/make_corpus.py "$corpus" 4 >/dev/null
  files=("$corpus"/*.gz "$corpus"/*.zip)
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run=(${COMPARE_RUN:-})
"${run[@]}" ./build-bench/vekunz_compare "$old" "${files[@]}" >"$out/old" 2>"$out/old.err" &
"${run[@]}" ./build-bench/vekunz_compare "$new" "${files[@]}" >"$out/new" 2>"$out/new.err" &
wait %1 || { cat "$out/old.err" >&2; exit 2; }
wait %2 || { cat "$out/new.err" >&2; exit 2; }
cat "$out/new.err"
if cmp -s "$out/old" "$out/new"; then
  echo "identical: $(wc -l <"$out/new") lines ($(awk '{print $NF}' "$out/new" | sort | uniq -c | awk '{printf "%s close %s; ", $1, $2}'))"
else
  echo "DIFFERENT: $(diff "$out/old" "$out/new" | grep -c '^>') of $(wc -l <"$out/new") lines; the first:"
  diff "$out/old" "$out/new" | head -20
  exit 1
fi
