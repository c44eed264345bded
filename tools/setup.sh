#!/usr/bin/env bash
# setup.sh - installs with apt-get the Debian packages that the named groups of work need, and nothing that is there.
#   bash tools/setup.sh GROUP...      as root when something is missing; the groups are the table below
# The groups are the main job (main), the passes of tests/run_tests.sh, each under the pass's name, and the hosts in
# other languages of hosts/ (hosts: Python's venv, mono, Free Pascal), which the regular pass tests. Besides
# installing packages it adds the foreign dpkg architectures that a group needs (i386 for 32-bit wine;
# arm64, s390x and i386 for the cross pass, which downloads those processors' zlib and GoogleTest); nothing else on
# the system changes.
set -euo pipefail

# What each group needs; "@group" takes in another group's packages.
declare -A needs=(
  [main]="g++ cmake ninja-build"
  [hosts]="python3-venv mono-mcs mono-runtime fp-compiler"
  [regular]="@main libgtest-dev zlib1g-dev pkg-config python3 clang-format groff-base @hosts"
  [sanitize]="@regular"
  [valgrind]="@regular valgrind"
  [fuzz]="cmake ninja-build clang libclang-rt-14-dev zlib1g-dev"
  [windows]="cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-x86-64 python3 wine wine32:i386 wine64"
  [cpus]="@regular qemu-user"
  [cross]="cmake ninja-build qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu"
  [clang]="@regular clang"
  [musl]="@main musl-tools pkg-config python3"
)

# The foreign dpkg architectures of a group besides those its packages name (wine32:i386 names i386).
declare -A foreign=(
  [cross]="arm64 s390x i386"
)

# A package whose command is on the PATH counts as there, however it was installed.
declare -A provides=(
  [g++]=c++ [cmake]=cmake [ninja-build]=ninja [pkg-config]=pkg-config [valgrind]=valgrind [clang]=clang
  [python3]=python3 [clang-format]=clang-format [groff-base]=groff [g++-mingw-w64-i686]=i686-w64-mingw32-g++ [wine]=wine
  [g++-mingw-w64-x86-64]=x86_64-w64-mingw32-g++ [qemu-user]=qemu-x86_64 [g++-aarch64-linux-gnu]=aarch64-linux-gnu-g++
  [g++-s390x-linux-gnu]=s390x-linux-gnu-g++ [g++-i686-linux-gnu]=i686-linux-gnu-g++ [musl-tools]=musl-gcc
  [mono-mcs]=mcs [mono-runtime]=mono [fp-compiler]=fpc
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

archs_of() { # group: the foreign architectures it needs, one a line
  local p
  for p in ${foreign[$1]:-}; do echo "$p"; done
  packages_of "$1" | sed -n 's/^[^:]*://p'
}

archs_missing_of() { # group: the foreign architectures it needs that dpkg does not know yet, on one line
  local a out=()
  command -v dpkg >/dev/null 2>&1 || { echo; return; }
  while read -r a; do
    dpkg --print-foreign-architectures | grep -qx "$a" || out+=("$a")
  done < <(archs_of "$1" | LC_ALL=C sort -u)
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
archs=()
for g in "${groups[@]}"; do
  # shellcheck disable=SC2207
  all+=($(missing_of "$g"))
  # shellcheck disable=SC2207
  archs+=($(archs_missing_of "$g"))
done
[ ${#all[@]} -gt 0 ] || [ ${#archs[@]} -gt 0 ] || exit 0
# shellcheck disable=SC2207
all=($(printf '%s\n' "${all[@]}" | LC_ALL=C sort -u))
# shellcheck disable=SC2207
archs=($(printf '%s\n' "${archs[@]}" | LC_ALL=C sort -u))

# Says, one line a group, what is still missing and why it cannot be had; fails.
report() { # why
  local g m a
  for g in "${groups[@]}"; do
    m=$(missing_of "$g")
    a=$(archs_missing_of "$g")
    [ -z "$m" ] || echo "$me: $g needs the Debian package(s) $m, $1" >&2
    [ -z "$a" ] || echo "$me: $g needs the foreign dpkg architecture(s) $a, $1" >&2
  done
  exit 1
}

if ! command -v apt-get >/dev/null 2>&1; then
  report "not installed; there is no apt-get here to install them"
fi
if [ "$(id -u)" -ne 0 ]; then
  report "not installed; installing needs root: sudo bash $me ${groups[*]}"
fi

# Runs apt-get, quiet while it works and with all it said when it fails. While another package manager holds
# the lock (the automatic updates of a fresh machine, say), it waits and tries again, up to five minutes.
apt() {
  local log status waited=0
  log=$(mktemp)
  while :; do
    status=0
    apt-get "$@" >"$log" 2>&1 || status=$?
    [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$log" && [ "$waited" -lt 300 ] || break
    [ "$waited" -gt 0 ] || echo "$me: another package manager holds the lock; waiting for it (at most 5 minutes)" >&2
    sleep 10
    waited=$((waited + 10))
  done
  [ "$status" -eq 0 ] || cat "$log" >&2
  rm -f "$log"
  return "$status"
}

export DEBIAN_FRONTEND=noninteractive
for a in "${archs[@]}"; do
  echo "$me: adding the foreign dpkg architecture $a"
  dpkg --add-architecture "$a"
done
[ ${#all[@]} -eq 0 ] || echo "$me: installing ${all[*]}"
apt update -qq || true
[ ${#all[@]} -eq 0 ] || apt install -y -qq --no-install-recommends "${all[@]}" || true
left=()
for p in "${all[@]}"; do
  there "$p" || left+=("$p")
done
[ ${#left[@]} -eq 0 ] || report "which apt-get could not install"
