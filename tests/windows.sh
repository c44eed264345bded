#!/usr/bin/env bash
# windows.sh - cross-builds vekunz32.dll for 32-bit Windows, checks its export and import tables, and runs the
# Windows host tests under wine.
#   bash tests/windows.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "${1:-$(nproc)}"

dump=$(i686-w64-mingw32-objdump -p "$build/vekunz32.dll")
sed -n '/^Export Address Table --/,/^PE File/p' <<<"$dump" | sed '/^PE File/d'
grep 'DLL Name:' <<<"$dump"

# The export table: each name's ordinal is the +base[n] of the address entry it points to.
exports=$(awk '
  /^Export Address Table -- Ordinal Base/ { sect = "addr"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { sect = "names"; next }
  /^$/ { sect = ""; next }
  sect == "addr" { gsub(/[][]/, " "); ordinal[$1] = $3; n++ }
  sect == "names" { gsub(/[][]/, " "); print ordinal[$1], $2 }
  END { print "addresses", n }' <<<"$dump" | LC_ALL=C sort)
want="1 _VekUnzAlloc
2 _VekUnzOpen
3 _VekUnzRead
4 _VekUnzFree
5 _VekUnzClose
6 _VekGetOrigSize
addresses 6"
if [ "$exports" != "$want" ]; then
  echo "FAIL: export table differs (want, got):"
  diff <(echo "$want") <(echo "$exports") || true
  exit 1
fi
imports=$(awk '/DLL Name:/ { print $3 }' <<<"$dump" | LC_ALL=C sort)
if [ "$imports" != "$(printf 'KERNEL32.dll\nmsvcrt.dll')" ]; then
  echo "FAIL: vekunz32.dll imports from:" $imports
  exit 1
fi
echo "export table and imports: ok"

# The host tests, headless in a fresh 32-bit wine prefix.
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cd "$build"
wine winhost.exe
wine winhost_linked.exe
