#!/usr/bin/env bash
# test_install.sh - installs the library into a staging prefix and builds the README's example against it, through
# pkg-config and through the CMake package, and the example of its manual page: the shared library of the build, or
# the static one built here on its own.
#   test_install.sh shared|static BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER CMAKE_GENERATOR VERSION
#                   LIBDIR BINDIR INCLUDEDIR DOCDIR [MANDIR]
set -euo pipefail
kind=$1 build=$2 src=$3 cc=$4 cxx=$5 generator=$6 version=$7 libdir=$8 bindir=$9 includedir=${10} docdir=${11}
mandir=${12:-share/man}
work=$build/install-test-$kind
stage=$work/stage
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "$kind" = static ]; then
  # As a packager builds it: without tests, so none may be built.
  build=$work/build
  cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF >"$work/configure.log"
  cmake --build "$build" -j 2 >"$work/build.log"
  built_tests=$(find "$build" -type f \( -name '*_tests' -o -name vekunz_replay \))
  [ -z "$built_tests" ] || fail "a build without tests built: $built_tests"
fi
cmake --install "$build" --prefix "$stage" >"$work/install.log"

# What a C library's users look for.
for f in "$includedir/vekunz.h" "$includedir/vekunz_version.h" "$bindir/vekunzcat" \
  "$libdir/cmake/vekunz32/vekunz32Config.cmake" "$libdir/cmake/vekunz32/vekunz32ConfigVersion.cmake" \
  "$libdir/pkgconfig/vekunz32.pc" "$docdir/LICENSE" "$mandir/man1/vekunzcat.1" "$mandir/man3/vekunz32.3"; do
  [ -f "$stage/$f" ] || fail "not installed: $f"
done
functions="VekUnzAlloc VekUnzOpen VekUnzRead VekUnzFree VekUnzClose VekGetOrigSize"
for fn in $functions; do
  [ "$(cat "$stage/$mandir/man3/$fn.3" 2>/dev/null)" = ".so man3/vekunz32.3" ] ||
    fail "$mandir/man3/$fn.3 is not a page that sources man3/vekunz32.3"
done
# As man renders a function's page: from the top of the manual's directory, where the page it sources lies. The
# regular pass has groff; another pass may run without it.
if command -v groff >/dev/null; then
  page=$(cd "$stage/$mandir" && groff -man -Tascii -P-cbou man3/VekUnzRead.3 2>&1)
  for fn in $functions; do
    grep -q "^ *$fn - " <<<"$page" || fail "man3/VekUnzRead.3 does not render the name line of $fn"
  done
fi
if [ "$kind" = shared ]; then
  so=libvekunz32.so.$version major=libvekunz32.so.${version%%.*}
  [ -f "$stage/$libdir/$so" ] || fail "not installed: $libdir/$so"
  [ "$(readlink "$stage/$libdir/$major")" = "$so" ] || fail "$major is not a link to the library"
  [ "$(readlink "$stage/$libdir/libvekunz32.so")" = "$major" ] || fail "libvekunz32.so is not a link to $major"
  soname=$(objdump -p "$stage/$libdir/$so" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "$major" ] || fail "SONAME is '$soname'"
else
  [ -f "$stage/$libdir/libvekunz32.a" ] || fail "not installed: $libdir/libvekunz32.a"
  ! ls "$stage/$libdir"/libvekunz32.so* >/dev/null 2>&1 || fail "a static build installed a shared library"
  # A static archive cannot hide names, only leave them out: its object defines the exported functions and
  # nothing else, so no internal name of the library can meet one of the host's.
  defined=$(nm -g --defined-only "$stage/$libdir/libvekunz32.a" | awk 'NF == 3 { print $3 }' | LC_ALL=C sort)
  want=$(for n in VekUnzAlloc VekUnzOpen VekUnzRead VekUnzFree VekUnzClose VekGetOrigSize; do echo "$n" "_$n"; done |
    tr ' ' '\n' | LC_ALL=C sort)
  if [ "$defined" != "$want" ]; then
    diff <(echo "$want") <(echo "$defined") >&2 || true
    fail "libvekunz32.a defines other global names than the twelve (want, got above)"
  fi
fi

# The installed command finds the installed library.
"$stage/$bindir/vekunzcat" "$src/samples/hello.gz" >"$work/want"
[ -s "$work/want" ] || fail "installed vekunzcat wrote nothing"

check_example() { # name binary
  "$2" "$src/samples/hello.gz" >"$work/$1.gz.out" || fail "$1: the example failed on hello.gz"
  "$2" "$src/samples/hello.zip" >"$work/$1.zip.out" || fail "$1: the example failed on hello.zip"
  cmp -s "$work/want" "$work/$1.gz.out" || fail "$1: wrong output for hello.gz"
  cmp -s "$work/want" "$work/$1.zip.out" || fail "$1: wrong output for hello.zip"
  if "$2" "$src/README.md" >/dev/null; then fail "$1: the example verified a file that is not compressed"; fi
  if [ "$kind" = static ] && objdump -p "$2" | grep -q 'NEEDED.*vekunz'; then fail "$1: not linked statically"; fi
  echo "$kind, $1: ok"
}

# pkg-config.
export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
[ "$(pkg-config --modversion vekunz32)" = "$version" ] || fail "pkg-config reports version '$(pkg-config --modversion vekunz32)'"
pc_build() { # binary source: built with the flags pkg-config gives
  if [ "$kind" = shared ]; then
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags vekunz32) -o "$1" "$2" $(pkg-config --libs vekunz32) \
      -Wl,-rpath,"$(pkg-config --variable=libdir vekunz32)"
  else
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --static --cflags vekunz32) -o "$1" "$2" \
      $(pkg-config --static --libs vekunz32)
  fi
}
pc_build "$work/example-pc" "$src/tools/example.c"
check_example pkg-config "$work/example-pc"

# The example of the library's manual page, as its reader copies it.
sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$stage/$mandir/man3/vekunz32.3" | awk '/^\.EX$/ { f = 1; next } /^\.EE$/ { exit } f' |
  sed 's/\\e/\\/g' >"$work/manual-example.c"
pc_build "$work/example-manual" "$work/manual-example.c"
check_example manual "$work/example-manual"

# The header's version macros agree with each other and with what the packages report.
cat >"$work/version.c" <<'EOF'
#include <stdio.h>
#include <vekunz.h>
int main(void) {
  printf("%s %d.%d.%d\n", VEKUNZ_VERSION_STRING, VEKUNZ_VERSION_MAJOR, VEKUNZ_VERSION_MINOR, VEKUNZ_VERSION_PATCH);
  return 0;
}
EOF
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags vekunz32) -o "$work/version" "$work/version.c"
[ "$("$work/version")" = "$version $version" ] || fail "the header's version macros give '$("$work/version")'"

# find_package.
cmake -S "$src/tests/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$stage" -DEXAMPLE_SOURCE="$src/tools/example.c" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log"
[ "$(cat "$work/consumer/package_version")" = "$version" ] || fail "the CMake package reports version '$(cat "$work/consumer/package_version")'"
check_example find_package "$work/consumer/example"
