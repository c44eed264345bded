#!/usr/bin/env python3
"""test_hosts.py - one table of files and the outcomes they must give, run through a host's example program: the
samples, a file of several MB, every gzip member with zero padding skipped, other data after a member, a zip
archive's further members, the reason of each failure with the bytes before it, an early stop; 1-byte and large
reads; standard output that fails (a full device: one line that says so) or whose reader went away.
    test_hosts.py SOURCE_DIR COMMAND...      COMMAND FILE [READ_SIZE [LIMIT]] runs the example program
"""

import dataclasses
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
HELLO = (b"vekunz32 hands a host program the decompressed bytes of one gzip member or one deflated zip member,\n"
         b"as a pull stream read in chunks of any size through a 32 KiB window.\n") * 40


@dataclasses.dataclass
class Row:
    """A file and what a host's example program must make of it: the exit status (0 or not), the bytes written (None:
    not checked), and standard error as a pattern of the whole text, in which {path} stands for the file's path
    (empty: nothing). The program runs with each read size (None: its default), and with the limit of bytes to write
    where one is given; its standard output is a pipe read to its end, /dev/full, or a pipe whose reader has gone."""

    name: str
    path: str
    sizes: List[Optional[int]] = dataclasses.field(default_factory=lambda: [None])
    ok: bool = True
    want: Optional[bytes] = None
    stderr: str = ""
    limit: Optional[int] = None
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


def gz(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def zip_member(name, data, method=8, flags=0):
    body = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = body.compress(data) + body.flush() if method == 8 else data
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, zlib.crc32(data), len(packed),
                       len(data), len(name), 0) + name + packed


def reason(text):
    """Standard error of a failure the library names: one line, the program's name, the file, the text."""
    return r"\S+: {path}: " + text + r"\n\Z"


def fixtures(work):
    """The table."""
    rnd = random.Random(1952)

    def put(name, raw):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(raw)
        return path

    hello_gz, hello_zip = os.path.join(src, "samples/hello.gz"), os.path.join(src, "samples/hello.zip")
    with open(hello_gz, "rb") as f:
        assert struct.unpack("<II", f.read()[-8:]) == (zlib.crc32(HELLO), len(HELLO)), "samples/hello.gz changed"
    big = text_and_noise(rnd, 5 << 20)
    big_gz = put("big.gz", gz(big))
    medium = text_and_noise(rnd, 300000)
    members = [b"first member\n", b"", HELLO, b"last\n"]
    medium_gz = gz(medium, 9)
    bad_crc = bytearray(medium_gz)
    bad_crc[-8] ^= 1
    bad_size = bytearray(medium_gz)
    bad_size[-4] ^= 1
    # Decodes up to a full flush after the head, and is cut there: every byte of the head, then the end too early.
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    cut = c.compress(medium) + c.flush(zlib.Z_FULL_FLUSH)
    # A gzip header, then a final block of the reserved type 3.
    bad_block = gz(b"")[:10] + b"\x07" + bytes(20)
    central = struct.pack("<I", 0x02014B50)
    crc = zlib.crc32(medium)
    one_line = r"\S+: standard output: [^\n]+\n\Z"
    return [
        Row("hello.gz", hello_gz, [None, 1, LARGE], want=HELLO),
        Row("hello.zip", hello_zip, [None, 1, LARGE], want=HELLO),
        Row("several MB", big_gz, [None, LARGE], want=big),
        Row("a zip member of 300 KB", put("medium.zip", zip_member(b"medium", medium) + central), [1, 7, LARGE],
            want=medium),
        Row("members, one of them empty", put("members.gz", b"".join(gz(m) for m in members)), [None, 1, 7, LARGE],
            want=b"".join(members)),
        Row("zero padding between and after members", put("padded.gz", gz(HELLO) + bytes(1000) + gz(medium) + bytes(9)),
            [None, 7], want=HELLO + medium),
        Row("a zip archive's second member, as in a .docx", put("two.zip", zip_member(b"first", HELLO) +
            zip_member(b"second", medium) + central), [None, 1], want=HELLO),
        Row("other data after a member", put("trailing.gz", gz(HELLO) + bytes(3) + b"more"), [None, 1], False, HELLO,
            reason(f"other data after the last member, at offset {len(gz(HELLO)) + 3}")),
        Row("other data after a zip member", put("trailing.zip", zip_member(b"m", HELLO) + b"more"), ok=False,
            want=HELLO, stderr=reason(f"other data after the last member, at offset {len(zip_member(b'm', HELLO))}")),
        Row("a damaged CRC-32", put("badcrc.gz", bad_crc), [None, 1], False, medium,
            reason(f"CRC-32 mismatch: the data's is {crc:08X}, the container records {crc ^ 1:08X}")),
        Row("a damaged length", put("badsize.gz", bad_size), ok=False, want=medium,
            stderr=reason(rf"length mismatch: the data is {len(medium)} bytes, the container records "
                          rf"{len(medium) ^ 1} \(modulo 2\^32\)")),
        Row("a file cut after a flush", put("cut.gz", cut), [None, 7, LARGE], False, medium,
            reason("the compressed data ends early: the file is truncated")),
        Row("a file cut in its header", put("cuthead.gz", gz(HELLO)[:7]), ok=False, want=b"",
            stderr=reason("the file ends inside the gzip header")),
        Row("a damaged block", put("badblock.gz", bad_block), [None, 1], False, b"",
            reason("invalid compressed data: a block of the reserved type 3")),
        Row("a damaged second member", put("badsecond.gz", gz(HELLO) + bad_block), [None, 1], False, HELLO,
            reason("invalid compressed data: a block of the reserved type 3")),
        Row("not gzip", put("plain.txt", b"plain text\n"), ok=False, want=b"", stderr=reason("not a gzip or zip file")),
        Row("an empty file", put("empty.gz", b""), ok=False, want=b"", stderr=reason("empty file")),
        Row("gzip method 7", put("method.gz", b"\x1f\x8b\x07" + bytes(7)), ok=False, want=b"",
            stderr=reason(r"gzip member uses compression method 7, only deflate \(8\) is read")),
        Row("a stored zip member", put("stored.zip", zip_member(b"s", HELLO, method=0)), ok=False, want=b"",
            stderr=reason(r"zip member is stored \(method 0\), only deflated members are read")),
        Row("an encrypted zip member", put("encrypted.zip", zip_member(b"e", HELLO, flags=1)), ok=False, want=b"",
            stderr=reason(r"zip member is encrypted \(flag bit 0\), which is not supported")),
        Row("no such file", os.path.join(work, "absent.gz"), ok=False, want=b"",
            stderr=reason("cannot open: No such file or directory")),
        Row("a directory", work, ok=False, want=b"", stderr=reason("cannot open: Is a directory")),
        Row("an early stop", big_gz, [None, 7], want=big[:100000], limit=100000),
        Row("an early stop in the third member", put("members2.gz", b"".join(gz(m) for m in members)), [1, None],
            want=b"".join(members)[:1000], limit=1000),
        Row("an early stop before any byte", put("badcrc0.gz", bad_crc), want=b"", limit=0),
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
                args = command + [row.path]
                if size is not None or row.limit is not None:
                    args.append(str(size or 65536))
                if row.limit is not None:
                    args.append(str(row.limit))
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
                pattern = row.stderr.replace("{path}", re.escape(row.path))
                if pattern and not re.match(pattern, stderr):
                    problems.append(f"standard error does not match {pattern!r}")
                if not pattern and stderr:
                    problems.append("standard error not empty")
                if problems:
                    failures += 1
                    print(f"FAIL: {row.name}, read size {size or 'default'}: {'; '.join(problems)}\n  {' '.join(args)}"
                          f"\n  standard error: {stderr}", file=sys.stderr)
    print(f"{runs - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
