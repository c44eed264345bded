#!/usr/bin/env python3
"""winfixtures.py - writes the Windows host test's fixtures into a directory: a gzip file and a zip
archive of one deflated member, each beside the bytes it holds (.bin)."""
import gzip
import random
import sys
import zipfile
from pathlib import Path


def text(n, seed):
    words = [b"the ", b"window ", b"stream ", b"of ", b"bytes ", b"deflate ", b"block ", b"code\r\n", b"\x1a"]
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
    return bytes(out[:n])


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    # More than the 32 KiB window, with dynamic blocks (text), stored blocks (random bytes) and long matches (zeros);
    # CR LF and 0x1A in the data and all byte values in the compressed data catch a text-mode open.
    gz = text(70000, 1) + random.Random(2).randbytes(40000) + bytes(30000) + text(5000, 3)
    (out / "gzipped.bin").write_bytes(gz)
    with open(out / "gzipped.gz", "wb") as f, gzip.GzipFile("gzipped.bin", "wb", 9, f, mtime=0) as g:
        g.write(gz)
    zp = text(20000, 4) + random.Random(5).randbytes(3000)
    (out / "zipped.bin").write_bytes(zp)
    with zipfile.ZipFile(out / "zipped.zip", "w") as z:
        z.writestr(zipfile.ZipInfo("zipped.bin", (2024, 1, 1, 0, 0, 0)), zp, zipfile.ZIP_DEFLATED)


main()
