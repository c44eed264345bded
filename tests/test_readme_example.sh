#!/usr/bin/env bash
# test_readme_example.sh - the C block that README.md shows after its "<!-- tools/example.c -->" mark is that file, unchanged.
set -euo pipefail
src=$1
block=$(awk '/^<!-- tools\/example.c -->$/ { mark = 1; next }
             mark && /^```c$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$src/README.md")
if [ "$block" != "$(cat "$src/tools/example.c")" ]; then
  echo "README.md does not show tools/example.c as it is:" >&2
  diff <(printf '%s\n' "$block") "$src/tools/example.c" >&2 || true
  exit 1
fi
