"""python3 -m vekunz32 [-h] FILE [READ_SIZE [LIMIT]] - writes the decompressed data of FILE (every gzip member) to
standard output in reads of READ_SIZE bytes; exits 0 only when it was read to its end and verified, or stopped at
LIMIT bytes."""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, Optional

import vekunz32


def count(low: int, high: int):
    def parse(text: str) -> int:
        if not text.isdigit() or not low <= int(text) <= high:
            raise argparse.ArgumentTypeError(f"must be {low} to {high}, not {text!r}")
        return int(text)

    return parse


def described(e: OSError) -> str:
    """The failure as "FILE: reason": the library's errors say so themselves, an open's OSError through its parts."""
    if isinstance(e, vekunz32.Error) or e.filename is None:
        return str(e)
    return f"{os.fsdecode(e.filename)}: {e.strerror}"


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m vekunz32",
        description="Writes the decompressed data of a gzip file (every member) or of a zip archive's first member "
        "to standard output. Exits 0 when it was read to its end and verified, or stopped at LIMIT bytes; 1 on a "
        "failure, which standard error names; 2 on a wrong command line.")
    parser.add_argument("file", metavar="FILE", help="the file; - for standard input")
    parser.add_argument("size", metavar="READ_SIZE", nargs="?", type=count(1, vekunz32.MAX_READ),
                        default=vekunz32.DEFAULT_BUFFER, help="the bytes of each read (default 65536)")
    parser.add_argument("limit", metavar="LIMIT", nargs="?", type=count(0, sys.maxsize),
                        help="write at most this many bytes, then close the stream: stopping early is no error")
    parser.add_argument("--version", action="version", version=f"%(prog)s {vekunz32.__version__}")
    args = parser.parse_args(argv)
    try:
        f = vekunz32.open(sys.stdin.buffer.fileno() if args.file == "-" else args.file, buffering=0)
    except OSError as e:
        print(f"vekunz32: {described(e)}", file=sys.stderr)
        return 1
    status = 0
    failure = None
    buf = bytearray(args.size)
    view = memoryview(buf)
    out = sys.stdout.buffer
    left = sys.maxsize if args.limit is None else args.limit
    with f:
        try:
            while left > 0:
                try:
                    n = f.readinto(view[:min(args.size, left)])
                except vekunz32.Error as e:
                    failure = e
                    break
                if not n:
                    break
                out.write(view[:n])
                left -= n
            out.flush()
        except OSError as e:
            # Standard output failed, which is the one thing to say; a reader that went away (| head) needs no word.
            # What is left in the buffer goes nowhere, so that the exit does not fail on it again.
            if not isinstance(e, BrokenPipeError):
                print(f"vekunz32: standard output: {e.strerror or e}", file=sys.stderr)
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            status = 1
    if failure is not None and status == 0:
        print(f"vekunz32: {failure}", file=sys.stderr)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
