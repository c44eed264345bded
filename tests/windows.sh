#!/usr/bin/env bash
# windows.sh - cross-builds vekunz32.dll and vekunz32x.dll for 32-bit and for 64-bit Windows, checks each one's export
# and import tables and what `cmake --install` puts in place, and runs the Windows host tests under wine and wine64.
#   bash tests/windows.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}

# The host tests run headless in a fresh 64-bit wine prefix, which runs 32-bit programs as well.
prefix=$(mktemp -d)
stage=$(mktemp -d)
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix" "$stage"' EXIT
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# One DLL's export table, each name's ordinal the +base[n] of the address entry it points to, against want (sorted);
# and its imports, KERNEL32 and msvcrt only.
#   tables BUILD_DIR DLL TOOL_PREFIX WANT
tables() {
  local build=$1 dll=$2 tools=$3 want=$4 dump exports imports
  dump=$("$tools-objdump" -p "$build/$dll")
  sed -n '/^Export Address Table --/,/^\[Ordinal\/Name Pointer\] Table/p' <<<"$dump"
  grep 'DLL Name:' <<<"$dump"
  exports=$(awk '
    /^Export Address Table -- Ordinal Base/ { sect = "addr"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { sect = "names"; next }
    /^$/ { sect = ""; next }
    sect == "addr" { gsub(/[][]/, " "); ordinal[$1] = $3; n++ }
    sect == "names" { gsub(/[][]/, " "); print ordinal[$1], $2 }
    END { print "addresses", n }' <<<"$dump" | LC_ALL=C sort)
  if [ "$exports" != "$want" ]; then
    echo "FAIL: $build: the export table of $dll differs (want, got):"
    diff <(echo "$want") <(echo "$exports") || true
    exit 1
  fi
  imports=$(awk '/DLL Name:/ { print $3 }' <<<"$dump" | LC_ALL=C sort)
  if [ "$imports" != "$(printf 'KERNEL32.dll\nmsvcrt.dll')" ]; then
    echo "FAIL: $build: $dll imports from:" $imports
    exit 1
  fi
  echo "$dll: export table and imports: ok"
}

# One DLL: build, tables, install, hosts.
#   dll TOOLCHAIN BUILD_DIR TOOL_PREFIX WINE
dll() {
  local toolchain=$1 build=$2 tools=$3 wine=$4
  echo "=== $build: $toolchain"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build "$build" -j "$jobs"

  tables "$build" vekunz32.dll "$tools" "1 _VekUnzAlloc
2 _VekUnzOpen
3 _VekUnzRead
4 _VekUnzFree
5 _VekUnzClose
6 _VekGetOrigSize
addresses 6"
  tables "$build" vekunz32x.dll "$tools" "1 VekUnzXOpen
10 VekUnzXInfo
11 VekUnzXName
12 VekUnzXComment
13 VekUnzXOnWait
2 VekUnzXOpenFd
3 VekUnzXOpenRead
4 VekUnzXHeader
5 VekUnzXRead
6 VekUnzXNext
7 VekUnzXClose
8 VekUnzXError
9 VekUnzXMessage
addresses 13"

  if [ "$tools" = x86_64-w64-mingw32 ]; then
    bash tests/isa.sh "$build/vekunz32.dll" "$tools-objdump"
  fi

  # What a Windows user of the library gets: the DLL, its import library and the headers.
  cmake --install "$build" --prefix "$stage/$build" >/dev/null
  local f
  for f in bin/vekunz32.dll lib/libvekunz32.dll.a bin/vekunz32x.dll lib/libvekunz32x.dll.a include/vekunz.h \
    include/vekunzx.h include/vekunz_version.h; do
    [ -f "$stage/$build/$f" ] || {
      echo "FAIL: $build: cmake --install did not put $f in place"
      exit 1
    }
  done
  cmp -s "$stage/$build/bin/vekunz32.dll" "$build/vekunz32.dll" || {
    echo "FAIL: $build: the installed DLL is not the built one"
    exit 1
  }
  echo "cmake --install: ok"

  (cd "$build" && "$wine" winhost.exe && "$wine" winhost_linked.exe && "$wine" winhostx.exe && "$wine" winhostx_linked.exe)
}

dll cmake/mingw-i686.cmake build-windows i686-w64-mingw32 wine
dll cmake/mingw-x86_64.cmake build-windows64 x86_64-w64-mingw32 /usr/lib/wine/wine64
