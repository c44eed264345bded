#!/usr/bin/env bash
# test_format.sh - every C and C++ file of the tree is as clang-format, with the tree's .clang-format, writes it.
#   test_format.sh SOURCE_DIR CLANG_FORMAT
# To mend a file: clang-format -i FILE.
set -euo pipefail
src=$1 clang_format=$2
cd "$src"
mapfile -t files < <(find src include tests tools fuzz bench -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) |
  LC_ALL=C sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "no C or C++ file found under $src" >&2
  exit 1
fi
"$clang_format" --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted"
