"""backend.py - the build backend of the vekunz32 module (PEP 517 and PEP 660): a wheel of the package's files, an
editable wheel and an sdist, made with the standard library alone, so that pip needs no setuptools, no wheel and
no package index to install the module. The metadata is here; the version is the package's __version__."""

import base64
import hashlib
import os
import re
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "vekunz32"
SUMMARY = "The decompressed data of a gzip or zip file as a Python file object, through the vekunz32 library"


def _read(name):
    with open(os.path.join(HERE, name), "rb") as f:
        return f.read()


def _version():
    return re.search(rb'^__version__ = "([^"]+)"$', _read(f"{NAME}/__init__.py"), re.M).group(1).decode()


def _metadata():
    head = (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\nSummary: {SUMMARY}\nLicense: MIT\n"
            "Requires-Python: >=3.7\nDescription-Content-Type: text/markdown\n\n")
    return head.encode() + _read("README.md")


def _package():
    names = sorted(os.listdir(os.path.join(HERE, NAME)))
    return [f"{NAME}/{n}" for n in names if n.endswith(".py") or n == "py.typed"]


def _wheel(directory, files):
    """Writes the wheel of files (archive name: bytes) with its .dist-info, and returns its file name."""
    dist = f"{NAME}-{_version()}"
    info = f"{dist}.dist-info"
    files[f"{info}/METADATA"] = _metadata()
    files[f"{info}/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: vekunz32 backend.py\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = [f"{name},sha256={base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode()},{len(data)}"
              for name, data in files.items()]
    files[f"{info}/RECORD"] = "".join(line + "\n" for line in record + [f"{info}/RECORD,,"]).encode()
    wheel = f"{dist}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return wheel


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _wheel(wheel_directory, {name: _read(name) for name in _package()})


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file: the package is imported from this directory.
    return _wheel(wheel_directory, {f"{NAME}.pth": (HERE + "\n").encode()})


def build_sdist(sdist_directory, config_settings=None):
    dist = f"{NAME}-{_version()}"
    sdist = f"{dist}.tar.gz"
    pkg_info = os.path.join(sdist_directory, "PKG-INFO")
    with open(pkg_info, "wb") as f:
        f.write(_metadata())
    try:
        with tarfile.open(os.path.join(sdist_directory, sdist), "w:gz", format=tarfile.PAX_FORMAT) as t:
            for name in ["pyproject.toml", "backend.py", "README.md"] + _package():
                t.add(os.path.join(HERE, name), f"{dist}/{name}")
            t.add(pkg_info, f"{dist}/PKG-INFO")
    finally:
        os.remove(pkg_info)
    return sdist
