#!/usr/bin/env python3
"""test_hosts.py - one table of files and the outcomes they must give, run through a host's example program: the
samples, a file of several MB byte-exact against zlib, damaged files, a second zip member; 1-byte and large reads;
standard output that fails (a full device: one line that says so) or whose reader went away (at most such a line).
    test_hosts.py SOURCE_DIR COMMAND...      COMMAND FILE [READ_SIZE] runs the example program
"""

import dataclasses
import gzip
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import zlib
from typing import List, Optional

src, command = sys.argv[1], sys.argv[2:]
LARGE = 1 << 22


@dataclasses.dataclass
class Row:
    """A file and what a host's example program must make of it: whether it verifies (exit 0), the bytes written
    (None: not checked), and standard error as a pattern matched from its start (empty: nothing). The program runs
    with each read size (None: its default); its standard output is a pipe read to its end, /dev/full, or a pipe
    whose reader has gone."""

    name: str
    path: str
    sizes: List[Optional[int]] = dataclasses.field(default_factory=lambda: [None])
    ok: bool = True
    want: Optional[bytes] = None
    stderr: str = ""
    output: str = "pipe"


def text_and_noise(rnd, size):
    """Words, runs and random bytes: literals, short and long matches, stored stretches, window wraps."""
    words = [bytes(rnd.choices(b"abcdefghijklmnopqrstuvwxyz", k=rnd.randint(1, 9))) for _ in range(500)]
    parts, total = [], 0
    while total < size:
        kind = rnd.random()
        if kind < 0.7:
            part = b" ".join(rnd.choices(words, k=4000)) + b"\n"
        elif kind < 0.9:
            part = rnd.randbytes(rnd.randint(1, 20000))
        else:
            part = bytes([rnd.randrange(256)]) * rnd.randint(1, 70000)
        parts.append(part)
        total += len(part)
    return b"".join(parts)[:size]


def zip_member(name, data):
    body = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = body.compress(data) + body.flush()
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, zlib.crc32(data), len(packed), len(data),
                       len(name), 0) + name + packed


def zlib_gunzip(raw):
    d = zlib.decompressobj(31)
    out = d.decompress(raw)
    assert d.eof
    return out


def fixtures(work):
    """The table."""
    rnd = random.Random(1952)
    files = {}

    def put(name, raw):
        files[name] = os.path.join(work, name)
        with open(files[name], "wb") as f:
            f.write(raw)
        return files[name]

    with open(os.path.join(src, "samples/hello.gz"), "rb") as f:
        hello = zlib_gunzip(f.read())
    big = text_and_noise(rnd, 5 << 20)
    big_gz = put("big.gz", gzip.compress(big, 6, mtime=0))
    with open(big_gz, "rb") as f:
        big_ref = zlib_gunzip(f.read())
    assert big_ref == big
    medium = text_and_noise(rnd, 300000)
    medium_zip = put("medium.zip", zip_member(b"medium", medium) + struct.pack("<I", 0x02014B50))
    bad_crc = bytearray(gzip.compress(medium, 9, mtime=0))
    bad_crc[-8] ^= 1
    # A gzip header, then a final block of the reserved type 3.
    bad_block = gzip.compress(b"", mtime=0)[:10] + b"\x07" + bytes(20)
    two = zip_member(b"first", hello) + zip_member(b"second", medium)
    one_line = r"\S+: standard output: [^\n]+\n\Z"
    return [
        Row("hello.gz", os.path.join(src, "samples/hello.gz"), [None, 1, LARGE], want=hello),
        Row("hello.zip", os.path.join(src, "samples/hello.zip"), [None, 1, LARGE], want=hello),
        Row("several MB, against zlib", big_gz, [None, LARGE], want=big_ref),
        Row("a zip member of 300 KB", medium_zip, [1, 7, LARGE], want=medium),
        Row("a damaged CRC-32", put("badcrc.gz", bad_crc), [None, 1], False, medium,
            r"\S+: \S+: close returned -1 \(VEKUNZ_CLOSE_FAILED\)"),
        Row("a damaged block", put("badblock.gz", bad_block), [None, 1], False, b"", r"\S+: \S+: read returned -1"),
        Row("a second zip member", put("two.zip", two), [None, 1], False, hello,
            r"\S+: \S+: close returned 6 \(VEKUNZ_CLOSE_MORE\)"),
        Row("no such file", os.path.join(work, "absent.gz"), ok=False, want=b"", stderr=r"\S+: .*absent\.gz"),
        Row("standard output full", big_gz, [None, 1], False, stderr=one_line, output="/dev/full"),
        Row("standard output's reader gone", big_gz, ok=False, stderr=r"(" + one_line + r")?\Z", output="closed"),
    ]


def run(args, output):
    """Runs a host's example program with standard output a pipe read to its end, /dev/full, or a pipe whose reader
    has gone (the program gets SIGPIPE or EPIPE, as with its output into head -c 0)."""
    if output == "pipe":
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if output == "/dev/full":
        with open("/dev/full", "wb") as full:
            return subprocess.run(args, stdout=full, stderr=subprocess.PIPE, timeout=120)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        # Started with SIGPIPE at its default action, as a shell starts it.
        return subprocess.run(args, stdout=writer, stderr=subprocess.PIPE, timeout=120, restore_signals=True)
    finally:
        os.close(writer)


def main():
    failures = runs = 0
    with tempfile.TemporaryDirectory() as work:
        for row in fixtures(work):
            for size in row.sizes:
                args = command + [row.path] + ([] if size is None else [str(size)])
                r = run(args, row.output)
                runs += 1
                stderr = r.stderr.decode(errors="replace")
                problems = []
                if (r.returncode == 0) != row.ok:
                    problems.append(f"exit status {r.returncode}, want {'0' if row.ok else 'not 0'}")
                if row.want is not None and r.stdout != row.want:
                    at = next((i for i, (a, b) in enumerate(zip(r.stdout, row.want)) if a != b),
                              min(len(r.stdout), len(row.want)))
                    problems.append(f"{len(r.stdout)} bytes written, want {len(row.want)}; they differ from byte {at}")
                if row.stderr and not re.match(row.stderr, stderr):
                    problems.append(f"standard error does not match {row.stderr!r}")
                if not row.stderr and stderr:
                    problems.append("standard error not empty")
                if problems:
                    failures += 1
                    print(f"FAIL: {row.name}, read size {size or 'default'}: {'; '.join(problems)}\n  {' '.join(args)}\n"
                          f"  standard error: {stderr}", file=sys.stderr)
    print(f"{runs - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
