#!/usr/bin/env bash
# test_install.sh - installs the build into a staging prefix and builds the README's example against it, through pkg-config and through the CMake package.
#   test_install.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE_GENERATOR LIBDIR BINDIR INCLUDEDIR
set -euo pipefail
build=$1 src=$2 cc=$3 generator=$4 libdir=$5 bindir=$6 includedir=$7
work=$build/install-test
stage=$work/stage
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$stage" >"$work/install.log"

# What a C library's users look for.
for f in "$includedir/vekunz.h" "$libdir/libvekunz32.so.1.0.0" "$bindir/vekunzcat" \
  "$libdir/cmake/vekunz32/vekunz32Config.cmake" "$libdir/cmake/vekunz32/vekunz32ConfigVersion.cmake" \
  "$libdir/pkgconfig/vekunz32.pc"; do
  [ -f "$stage/$f" ] || fail "not installed: $f"
done
[ "$(readlink "$stage/$libdir/libvekunz32.so.1")" = libvekunz32.so.1.0.0 ] || fail "libvekunz32.so.1 is not a link to the library"
[ "$(readlink "$stage/$libdir/libvekunz32.so")" = libvekunz32.so.1 ] || fail "libvekunz32.so is not a link to libvekunz32.so.1"
soname=$(objdump -p "$stage/$libdir/libvekunz32.so.1.0.0" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libvekunz32.so.1 ] || fail "SONAME is '$soname'"

# The installed command finds the installed library.
"$stage/$bindir/vekunzcat" "$src/samples/hello.gz" >"$work/want"
[ -s "$work/want" ] || fail "installed vekunzcat wrote nothing"

check_example() { # name binary
  "$2" "$src/samples/hello.gz" >"$work/$1.gz.out" || fail "$1: the example failed on hello.gz"
  "$2" "$src/samples/hello.zip" >"$work/$1.zip.out" || fail "$1: the example failed on hello.zip"
  cmp -s "$work/want" "$work/$1.gz.out" || fail "$1: wrong output for hello.gz"
  cmp -s "$work/want" "$work/$1.zip.out" || fail "$1: wrong output for hello.zip"
  if "$2" "$src/README.md" >/dev/null; then fail "$1: the example verified a file that is not compressed"; fi
  echo "$1: ok"
}

# pkg-config.
export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
[ "$(pkg-config --modversion vekunz32)" = 1.0.0 ] || fail "pkg-config reports version '$(pkg-config --modversion vekunz32)'"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags vekunz32) -o "$work/example-pc" "$src/tools/example.c" \
  $(pkg-config --libs vekunz32) -Wl,-rpath,"$(pkg-config --variable=libdir vekunz32)"
check_example pkg-config "$work/example-pc"

# find_package.
cmake -S "$src/tests/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$stage" -DEXAMPLE_SOURCE="$src/tools/example.c" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log"
check_example find_package "$work/consumer/example"
