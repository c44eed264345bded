#!/usr/bin/env bash
# test_install.sh - installs the two libraries into a staging prefix and builds the README's examples against them,
# through pkg-config and through the CMake package, and the example of each manual page: the shared libraries of the
# build, or the static ones built here on their own.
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
for f in "$includedir/vekunz.h" "$includedir/vekunzx.h" "$includedir/vekunz_version.h" "$bindir/vekunzcat" \
  "$libdir/cmake/vekunz32/vekunz32Config.cmake" "$libdir/cmake/vekunz32/vekunz32ConfigVersion.cmake" \
  "$libdir/pkgconfig/vekunz32.pc" "$libdir/pkgconfig/vekunz32x.pc" "$docdir/LICENSE" "$mandir/man1/vekunzcat.1" \
  "$mandir/man3/vekunz32.3" "$mandir/man3/vekunz32x.3"; do
  [ -f "$stage/$f" ] || fail "not installed: $f"
done

# One library: its function pages, its files and links, and the names it defines.
#   check_library LIBRARY "FUNCTIONS" "DEFINED NAMES"
check_library() {
  local lib=$1 functions=$2 names=$3 fn
  for fn in $functions; do
    [ "$(cat "$stage/$mandir/man3/$fn.3" 2>/dev/null)" = ".so man3/$lib.3" ] ||
      fail "$mandir/man3/$fn.3 is not a page that sources man3/$lib.3"
  done
  # As man renders a function's page: from the top of the manual's directory, where the page it sources lies. The
  # regular pass has groff; another pass may run without it.
  if command -v groff >/dev/null; then
    local first page
    first=${functions%% *}
    page=$(cd "$stage/$mandir" && groff -man -Tascii -P-cbou "man3/$first.3" 2>&1)
    for fn in $functions; do
      grep -q "^ *$fn - " <<<"$page" || fail "man3/$first.3 does not render the name line of $fn"
    done
  fi
  if [ "$kind" = shared ]; then
    local so=lib$lib.so.$version major=lib$lib.so.${version%%.*} soname
    [ -f "$stage/$libdir/$so" ] || fail "not installed: $libdir/$so"
    [ "$(readlink "$stage/$libdir/$major")" = "$so" ] || fail "$major is not a link to the library"
    [ "$(readlink "$stage/$libdir/lib$lib.so")" = "$major" ] || fail "lib$lib.so is not a link to $major"
    soname=$(objdump -p "$stage/$libdir/$so" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "$major" ] || fail "SONAME of $so is '$soname'"
  else
    [ -f "$stage/$libdir/lib$lib.a" ] || fail "not installed: $libdir/lib$lib.a"
    ! ls "$stage/$libdir"/lib$lib.so* >/dev/null 2>&1 || fail "a static build installed a shared library"
    # A static archive cannot hide names, only leave them out: its object defines the exported functions and
    # nothing else, so no internal name of the library can meet one of the host's.
    local defined want
    defined=$(nm -g --defined-only "$stage/$libdir/lib$lib.a" | awk 'NF == 3 { print $3 }' | LC_ALL=C sort)
    # shellcheck disable=SC2086
    want=$(printf '%s\n' $names | LC_ALL=C sort)
    if [ "$defined" != "$want" ]; then
      diff <(echo "$want") <(echo "$defined") >&2 || true
      fail "lib$lib.a defines other global names than its functions' (want, got above)"
    fi
  fi
}
functions="VekUnzAlloc VekUnzOpen VekUnzRead VekUnzFree VekUnzClose VekGetOrigSize"
check_library vekunz32 "$functions" "$functions $(for n in $functions; do printf '_%s ' "$n"; done)"
xfunctions="VekUnzXOpen VekUnzXOpenFd VekUnzXOpenRead VekUnzXHeader VekUnzXRead VekUnzXNext VekUnzXClose VekUnzXError \
VekUnzXMessage VekUnzXInfo VekUnzXName VekUnzXComment VekUnzXOnWait"
check_library vekunz32x "$xfunctions" "$xfunctions"

# The installed command finds the installed library.
"$stage/$bindir/vekunzcat" "$src/samples/hello.gz" >"$work/want"
[ -s "$work/want" ] || fail "installed vekunzcat wrote nothing"

check_example() { # name binary [stdin]: the example reads the file named, or its standard input
  if [ "${3:-}" = stdin ]; then
    "$2" <"$src/samples/hello.gz" >"$work/$1.gz.out" || fail "$1: the example failed on hello.gz"
    "$2" <"$src/samples/hello.zip" >"$work/$1.zip.out" || fail "$1: the example failed on hello.zip"
    cat "$src/samples/hello.gz" "$src/samples/hello.gz" | "$2" >"$work/$1.gz2.out" ||
      fail "$1: the example failed on two members"
    cmp -s <(cat "$work/want" "$work/want") "$work/$1.gz2.out" || fail "$1: wrong output for two members"
    if "$2" <"$src/README.md" >/dev/null 2>&1; then fail "$1: the example verified a file that is not compressed"; fi
    if [ "$kind" = static ] && objdump -p "$2" | grep -q 'NEEDED.*vekunz'; then fail "$1: not linked statically"; fi
    echo "$kind, $1: ok"
    return
  fi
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
[ "$(pkg-config --modversion vekunz32x)" = "$version" ] || fail "pkg-config reports version '$(pkg-config --modversion vekunz32x)' for vekunz32x"
pc_build() { # binary source [package]: built with the flags pkg-config gives
  local pc=${3:-vekunz32}
  if [ "$kind" = shared ]; then
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags "$pc") -o "$1" "$2" $(pkg-config --libs "$pc") \
      -Wl,-rpath,"$(pkg-config --variable=libdir "$pc")"
  else
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror $(pkg-config --static --cflags "$pc") -o "$1" "$2" \
      $(pkg-config --static --libs "$pc")
  fi
}
pc_build "$work/example-pc" "$src/tools/example.c"
check_example pkg-config "$work/example-pc"
pc_build "$work/members-pc" "$src/tools/example_members.c" vekunz32x
check_example pkg-config-x "$work/members-pc" stdin

# The example of each library's manual page, as its reader copies it.
manual_example() { # page: its example's source
  sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$stage/$mandir/man3/$1" | awk '/^\.EX$/ { f = 1; next } /^\.EE$/ { exit } f' |
    sed 's/\\e/\\/g'
}
manual_example vekunz32.3 >"$work/manual-example.c"
pc_build "$work/example-manual" "$work/manual-example.c"
check_example manual "$work/example-manual"
manual_example vekunz32x.3 >"$work/manual-example-x.c"
pc_build "$work/members-manual" "$work/manual-example-x.c" vekunz32x
check_example manual-x "$work/members-manual" stdin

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
  -DCMAKE_PREFIX_PATH="$stage" -DEXAMPLE_SOURCE="$src/tools/example.c" \
  -DMEMBERS_SOURCE="$src/tools/example_members.c" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log"
[ "$(cat "$work/consumer/package_version")" = "$version" ] || fail "the CMake package reports version '$(cat "$work/consumer/package_version")'"
check_example find_package "$work/consumer/example"
check_example find_package-x "$work/consumer/example_members" stdin
