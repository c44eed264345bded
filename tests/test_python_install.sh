#!/usr/bin/env bash
# test_python_install.sh - the Python module of hosts/python installs with pip into a fresh virtual environment that
# sees the system's packages, built by Debian's setuptools and wheel without downloading anything; the installed
# command then prints a sample and exits 0, finding the library through VEKUNZ32_LIBRARY or as an installed library.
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
"$python" -m venv --system-site-packages "$work/v"
# No package index is reachable: anything pip would download fails at once.
if ! PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/v/bin/pip" install --no-build-isolation "$work/src" \
  >"$work/pip.log" 2>&1; then
  cat "$work/pip.log" >&2
  fail "pip install --no-build-isolation failed"
fi
cd "$work" # away from the sources, so that the installed module is the one imported
[ "$(v/bin/python -c 'import vekunz32; print(vekunz32.__file__)')" = "$work/v/lib/$(basename "$(readlink -f v/bin/python)")/site-packages/vekunz32/__init__.py" ] ||
  fail "vekunz32 is not imported from the virtual environment: $(v/bin/python -c 'import vekunz32; print(vekunz32.__file__)')"
[ "$(v/bin/python -c 'import importlib.metadata as m; print(m.version("vekunz32"))')" = "$version" ] ||
  fail "the installed module's version is not the library's $version"

"$python" -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], "rb").read(), 31))' \
  "$src/samples/hello.gz" >want
VEKUNZ32_LIBRARY=$lib v/bin/python -m vekunz32 "$src/samples/hello.gz" >out || fail "python -m vekunz32 exited $?"
cmp -s want out || fail "python -m vekunz32 printed other than the sample"
# Without the variable, the library the dynamic loader finds, as it finds an installed one.
env -u VEKUNZ32_LIBRARY LD_LIBRARY_PATH="$(dirname "$lib")" v/bin/python -m vekunz32 "$src/samples/hello.zip" >out ||
  fail "python -m vekunz32 without VEKUNZ32_LIBRARY exited $?"
cmp -s want out || fail "python -m vekunz32 without VEKUNZ32_LIBRARY printed other than the sample"
echo "pip install, python -m vekunz32: ok"
