#!/usr/bin/env bash
# test_python_install.sh - the Python module of hosts/python installs with pip into a fresh virtual environment that
# has neither wheel nor a package index (its build backend needs nothing but Python); the installed module is typed
# and has the library's version, and its command prints a sample and exits 0, finding the library through
# VEKUNZ32_LIBRARY or as an installed library.
#   test_python_install.sh PYTHON SOURCE_DIR WORK_DIR LIBRARY VERSION
set -euo pipefail
python=$1 src=$2 work=$3 lib=$4 version=$5
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# pip builds a directory in place: a copy keeps the source tree clean.
cp -r "$src/hosts/python" "$work/src"
"$python" -m venv "$work/v"
! "$work/v/bin/python" -c 'import wheel' 2>/dev/null || fail "the virtual environment has wheel, which the install must not need"
# No package index is reachable: anything pip would download fails at once.
if ! PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/v/bin/pip" install "$work/src" >"$work/pip.log" 2>&1; then
  cat "$work/pip.log" >&2
  fail "pip install failed"
fi
cd "$work" # away from the sources, so that the installed module is the one imported
site=$(v/bin/python -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
[ "$(v/bin/python -c 'import vekunz32; print(vekunz32.__file__)')" = "$site/vekunz32/__init__.py" ] ||
  fail "vekunz32 is not imported from the virtual environment: $(v/bin/python -c 'import vekunz32; print(vekunz32.__file__)')"
[ -f "$site/vekunz32/py.typed" ] || fail "the installed module has no py.typed"
[ "$(v/bin/python -c 'import importlib.metadata as m, vekunz32; print(m.version("vekunz32"), vekunz32.__version__)')" = "$version $version" ] ||
  fail "the installed module's version is not the library's $version"

VEKUNZ32_LIBRARY=$lib v/bin/python -m vekunz32 "$src/samples/hello.gz" >out || fail "python -m vekunz32 exited $?"
# The output's CRC-32 and length are those the sample's trailer records.
"$python" -c 'import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
sys.exit(struct.unpack("<II", open(sys.argv[2], "rb").read()[-8:]) != (zlib.crc32(data), len(data)))' out "$src/samples/hello.gz" ||
  fail "python -m vekunz32 printed other than the sample"
# Without the variable, the library the dynamic loader finds, as it finds an installed one.
env -u VEKUNZ32_LIBRARY LD_LIBRARY_PATH="$(dirname "$lib")" v/bin/python -m vekunz32 "$src/samples/hello.zip" >zip.out ||
  fail "python -m vekunz32 without VEKUNZ32_LIBRARY exited $?"
cmp -s out zip.out || fail "python -m vekunz32 without VEKUNZ32_LIBRARY printed other than the sample"
echo "pip install without wheel or an index, python -m vekunz32: ok"
