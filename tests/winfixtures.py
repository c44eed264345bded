#!/usr/bin/env python3
"""winfixtures.py - writes the Windows host test's fixtures into a directory: a gzip file and a zip
archive of one deflated member, each beside the bytes it holds (.bin), and a gzip file in the two parts that a
pipe's writer sends with a pause between them."""
import gzip
import random
import struct
import sys
import zipfile
import zlib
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
    # More than the 92 KiB window, with dynamic blocks (text), stored blocks (random bytes) and long matches (zeros);
    # CR LF and 0x1A in the data and all byte values in the compressed data catch a text-mode open.
    gz = text(70000, 1) + random.Random(2).randbytes(40000) + bytes(30000) + text(5000, 3)
    (out / "gzipped.bin").write_bytes(gz)
    with open(out / "gzipped.gz", "wb") as f, gzip.GzipFile("gzipped.bin", "wb", 9, f, mtime=0) as g:
        g.write(gz)
    zp = text(20000, 4) + random.Random(5).randbytes(3000)
    (out / "zipped.bin").write_bytes(zp)
    with zipfile.ZipFile(out / "zipped.zip", "w") as z:
        z.writestr(zipfile.ZipInfo("zipped.bin", (2024, 1, 1, 0, 0, 0)), zp, zipfile.ZIP_DEFLATED)
    # The header and the first 110 bytes sync-flushed, so that they decode from the first part alone; then the rest
    # and the trailer.
    pd = text(20000, 6)
    (out / "paused.bin").write_bytes(pd)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    head = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + c.compress(pd[:110]) + c.flush(zlib.Z_SYNC_FLUSH)
    rest = c.compress(pd[110:]) + c.flush() + struct.pack("<II", zlib.crc32(pd), len(pd))
    (out / "paused.gz.head").write_bytes(head)
    (out / "paused.gz.rest").write_bytes(rest)


main()
