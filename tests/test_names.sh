#!/usr/bin/env bash
# test_names.sh - every test that ctest lists has a name a person can pick with -R: no printed parameter, no bare
# index of a parameter, no space, none twice.
#   test_names.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1 build=$2
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -z "$names" ]; then
  echo "ctest lists no test" >&2
  exit 1
fi
bad=$(grep -E '[ #]|/[0-9]+$' <<<"$names" || true)
twice=$(LC_ALL=C sort <<<"$names" | uniq -d)
if [ -n "$bad" ] || [ -n "$twice" ]; then
  [ -z "$bad" ] || printf 'not a readable name:\n%s\n' "$bad" >&2
  [ -z "$twice" ] || printf 'listed twice:\n%s\n' "$twice" >&2
  exit 1
fi
echo "$(wc -l <<<"$names") test names, all readable"
