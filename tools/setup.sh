#!/usr/bin/env bash
# setup.sh - installs with apt-get the Debian packages that the named groups of work need, and nothing that is there.
#   bash tools/setup.sh GROUP...      as root when something is missing; the groups are the table below
# The groups are the main job (main) and the passes of tests/run_tests.sh, each under the pass's name.
set -euo pipefail

# What each group needs; "@group" takes in another group's packages.
declare -A needs=(
  [main]="g++ cmake ninja-build"
  [regular]="@main libgtest-dev zlib1g-dev pkg-config python3"
  [sanitize]="@regular"
  [valgrind]="@regular valgrind"
  [fuzz]="cmake ninja-build clang libclang-rt-14-dev zlib1g-dev"
  [windows]="cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-x86-64 python3 wine wine32:i386 wine64"
  [cpus]="@regular qemu-user"
  [cross]="cmake ninja-build qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu"
  [clang]="@regular clang"
  [musl]="@main musl-tools pkg-config python3"
)

# A package whose command is on the PATH counts as there, however it was installed.
declare -A provides=(
  [g++]=c++ [cmake]=cmake [ninja-build]=ninja [pkg-config]=pkg-config [valgrind]=valgrind [clang]=clang
  [python3]=python3 [g++-mingw-w64-i686]=i686-w64-mingw32-g++ [wine]=wine
  [g++-mingw-w64-x86-64]=x86_64-w64-mingw32-g++ [qemu-user]=qemu-x86_64 [g++-aarch64-linux-gnu]=aarch64-linux-gnu-g++
  [g++-s390x-linux-gnu]=s390x-linux-gnu-g++ [g++-i686-linux-gnu]=i686-linux-gnu-g++ [musl-tools]=musl-gcc
)

me=tools/setup.sh
names=$(printf '%s\n' "${!needs[@]}" | LC_ALL=C sort | xargs)
if [ $# -eq 0 ]; then
  echo "usage: bash $me GROUP...   (groups: $names)" >&2
  exit 2
fi

packages_of() { # group: its packages, one a line
  local item
  for item in ${needs[$1]}; do
    if [[ $item == @* ]]; then packages_of "${item#@}"; else echo "$item"; fi
  done
}

there() { # package
  local cmd=${provides[$1]:-}
  if [ -n "$cmd" ] && command -v "$cmd" >/dev/null 2>&1; then return 0; fi
  # Without dpkg only commands can be looked for; CMake names a library it does not find.
  if ! command -v dpkg-query >/dev/null 2>&1; then [ -z "$cmd" ]; return; fi
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing_of() { # group: its packages that are not there, on one line
  local p out=()
  while read -r p; do
    there "$p" || out+=("$p")
  done < <(packages_of "$1")
  echo "${out[*]}"
}

for g in "$@"; do
  if [ -z "${needs[$g]+set}" ]; then
    echo "$me: no group named '$g' (groups: $names)" >&2
    exit 2
  fi
done

groups=("$@")
all=()
for g in "${groups[@]}"; do
  # shellcheck disable=SC2207
  all+=($(missing_of "$g"))
done
[ ${#all[@]} -gt 0 ] || exit 0
# shellcheck disable=SC2207
all=($(printf '%s\n' "${all[@]}" | LC_ALL=C sort -u))

# Says, one line a group, what is still missing and why it cannot be had; fails.
report() { # why
  local g m
  for g in "${groups[@]}"; do
    m=$(missing_of "$g")
    [ -z "$m" ] || echo "$me: $g needs the Debian package(s) $m, $1" >&2
  done
  exit 1
}

if ! command -v apt-get >/dev/null 2>&1; then
  report "not installed; there is no apt-get here to install them"
fi
if [ "$(id -u)" -ne 0 ]; then
  report "not installed; installing needs root: sudo bash $me ${groups[*]}"
fi

export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${all[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
echo "$me: installing ${all[*]}"
apt-get update -qq || true
apt-get install -y -qq --no-install-recommends "${all[@]}" >/dev/null || true
left=()
for p in "${all[@]}"; do
  there "$p" || left+=("$p")
done
[ ${#left[@]} -eq 0 ] || report "which apt-get could not install"
