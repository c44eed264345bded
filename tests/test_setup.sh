#!/usr/bin/env bash
# test_setup.sh - tools/setup.sh against stand-ins for apt-get, dpkg, id and sleep: it installs only what is missing,
# as root, waits while another package manager holds the lock, and otherwise fails with one plain line a group naming
# the packages, after all that apt-get said.
#   test_setup.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
for tool in bash env sort xargs grep echo cat sed mktemp rm; do
  ln -s "$(type -P "$tool")" "$bin/$tool"
done

# The stand-ins keep their state in files: the installed packages, the architectures, the calls made.
cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
grep -qx "${!#}" "$STATE/installed" && echo installed
EOF
cat >"$bin/dpkg" <<'EOF'
#!/usr/bin/env bash
echo "dpkg $*" >>"$STATE/calls"
case $1 in
--print-foreign-architectures) cat "$STATE/archs" ;;
--add-architecture) echo "$2" >>"$STATE/archs" ;;
esac
EOF
# The state file "locked" counts the calls that still find the lock held by another package manager.
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STATE/calls"
locked=$(cat "$STATE/locked")
if [ "$locked" -gt 0 ]; then
  echo $((locked - 1)) >"$STATE/locked"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 42 (unattended-upgr)" >&2
  exit 100
fi
[ "$1" = install ] || exit 0
[ "$APT_WORKS" = 1 ] || {
  echo "The following packages have unmet dependencies:"
  echo "E: Unable to correct problems, you have held broken packages." >&2
  exit 100
}
for a in "$@"; do [[ $a == -* || $a == install ]] || echo "$a" >>"$STATE/installed"; done
EOF
cat >"$bin/sleep" <<'EOF'
#!/usr/bin/env bash
echo "sleep $*" >>"$STATE/calls"
EOF
cat >"$bin/id" <<'EOF'
#!/usr/bin/env bash
echo "$FAKE_UID"
EOF
chmod +x "$bin/dpkg-query" "$bin/dpkg" "$bin/apt-get" "$bin/id" "$bin/sleep"

failures=0
# Runs setup.sh as user UID, with the packages INSTALLED there and apt-get able to install (1) or not (0), the lock
# held for the first APT_LOCKED calls of apt-get (none when it is not set).
run() { # uid apt_works installed groups...
  export STATE=$work/state FAKE_UID=$1 APT_WORKS=$2
  rm -rf "$STATE"
  mkdir -p "$STATE"
  printf '%s\n' $3 >"$STATE/installed"
  : >"$STATE/archs"
  : >"$STATE/calls"
  echo "${APT_LOCKED:-0}" >"$STATE/locked"
  shift 3
  status=0
  err=$(cd "$src" && PATH=$bin bash tools/setup.sh "$@" 2>&1 >/dev/null) || status=$?
  calls=$(cat "$STATE/calls")
}
expect() { # name want_status want_err(a pattern) want_calls
  # shellcheck disable=SC2053
  if [ "$status" != "$2" ] || [[ $err != $3 ]] || [ "$calls" != "$4" ]; then
    printf 'FAIL: %s\n  status %s, want %s\n  stderr:\n%s\n  want:\n%s\n  calls:\n%s\n  want:\n%s\n' \
      "$1" "$status" "$2" "$err" "$3" "$calls" "$4" >&2
    failures=$((failures + 1))
  fi
}
main_pkgs="g++ cmake ninja-build"

run 1000 0 "$main_pkgs" main
expect "everything there: nothing to do, not even as another user" 0 "" ""

run 1000 0 "g++" main regular
expect "not root: one line a group, naming what is missing" 1 \
  "tools/setup.sh: main needs the Debian package(s) cmake ninja-build, not installed; installing needs root: sudo bash tools/setup.sh main regular
tools/setup.sh: regular needs the Debian package(s) cmake ninja-build libgtest-dev zlib1g-dev pkg-config python3 clang-format groff-base python3-venv mono-mcs mono-runtime fp-compiler, not installed; installing needs root: sudo bash tools/setup.sh main regular" ""

run 0 1 "" main
expect "root: the index first, then what is missing" 0 "" \
  "apt-get update -qq
apt-get install -y -qq --no-install-recommends cmake g++ ninja-build"

run 0 1 "$main_pkgs" main windows
expect "a package of another architecture: that architecture is added first" 0 "" \
  "dpkg --print-foreign-architectures
dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends g++-mingw-w64-i686 g++-mingw-w64-x86-64 python3 wine wine32:i386 wine64"

run 0 0 "$main_pkgs" main windows
expect "what apt-get cannot install: after all that apt-get said, one line naming it" 1 \
  "The following packages have unmet dependencies:
E: Unable to correct problems, you have held broken packages.
tools/setup.sh: windows needs the Debian package(s) g++-mingw-w64-i686 g++-mingw-w64-x86-64 python3 wine wine32:i386 wine64, which apt-get could not install" \
  "dpkg --print-foreign-architectures
dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends g++-mingw-w64-i686 g++-mingw-w64-x86-64 python3 wine wine32:i386 wine64
dpkg --print-foreign-architectures"

waiting="tools/setup.sh: another package manager holds the lock; waiting for it (at most 5 minutes)"
held="E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 42 (unattended-upgr)"
tries() { # n command: the calls of n tries of an apt-get command, ten seconds apart
  local i
  for ((i = 1; i < $1; i++)); do printf 'apt-get %s\nsleep 10\n' "$2"; done
  printf 'apt-get %s' "$2"
}
install_main="install -y -qq --no-install-recommends cmake g++ ninja-build"

APT_LOCKED=3 run 0 1 "" main
expect "the lock held by another package manager: one line, then it waits and tries again" 0 "$waiting" \
  "$(tries 4 "update -qq")
apt-get $install_main"

APT_LOCKED=1000 run 0 1 "" main
expect "the lock held for good: after five minutes a try, what apt-get said, and the line naming what is missing" 1 \
  "$waiting
$held
$waiting
$held
tools/setup.sh: main needs the Debian package(s) g++ cmake ninja-build, which apt-get could not install" \
  "$(tries 31 "update -qq")
$(tries 31 "$install_main")"

run 0 1 "$main_pkgs" main cross
expect "the cross pass: the architectures of the processors whose packages it downloads, then its own packages" 0 "" \
  "dpkg --print-foreign-architectures
dpkg --print-foreign-architectures
dpkg --print-foreign-architectures
dpkg --add-architecture arm64
dpkg --add-architecture i386
dpkg --add-architecture s390x
apt-get update -qq
apt-get install -y -qq --no-install-recommends g++-aarch64-linux-gnu g++-i686-linux-gnu g++-s390x-linux-gnu qemu-user"

rm "$bin/apt-get"
run 0 1 "" main
expect "no apt-get: one line naming what is missing" 1 \
  "tools/setup.sh: main needs the Debian package(s) g++ cmake ninja-build, not installed; there is no apt-get here to install them" ""

ln -s "$bin/echo" "$bin/cmake"
run 1000 0 "g++ ninja-build" main
expect "a command on the PATH stands for its package" 0 "" ""

run 1000 0 "" nosuchgroup
expect "an unknown group" 2 \
  "tools/setup.sh: no group named 'nosuchgroup' (groups: *main*)" ""

[ "$failures" -eq 0 ] || exit 1
echo "setup.sh: all cases passed"
