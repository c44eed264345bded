"""python3 -m vekunz32 FILE [READ_SIZE] - writes the decompressed data of FILE to standard output in reads of
READ_SIZE bytes (default 64 KiB); exits 0 only when the close verified it."""

import os
import sys

import vekunz32


def main(argv):
    if len(argv) not in (1, 2) or (len(argv) == 2 and not argv[1].isdigit()):
        print("usage: python3 -m vekunz32 FILE [READ_SIZE]", file=sys.stderr)
        return 2
    path = argv[0]
    size = int(argv[1]) if len(argv) == 2 else vekunz32.DEFAULT_BUFFER
    if not 1 <= size <= vekunz32.MAX_READ:
        print(f"vekunz32: READ_SIZE must be 1 to {vekunz32.MAX_READ}", file=sys.stderr)
        return 2
    try:
        f = vekunz32.open(path, buffering=0)
    except OSError as e:
        print(f"vekunz32: {e}", file=sys.stderr)
        return 1
    status = 0
    quiet = False
    buf = bytearray(size)
    view = memoryview(buf)
    out = sys.stdout.buffer
    try:
        while True:
            n = f.readinto(buf)
            if not n:
                break
            out.write(view[:n])
        out.flush()
    except vekunz32.ReadError as e:
        print(f"vekunz32: {e}", file=sys.stderr)
        status = 1
    except OSError as e:
        # Standard output failed, which is the one thing to say (the close can only add that the data was not read
        # to its end); a reader that went away (| head) needs no word. What is left in the buffer goes nowhere, so
        # that the exit does not fail on it again.
        if not isinstance(e, BrokenPipeError):
            print(f"vekunz32: standard output: {e.strerror or e}", file=sys.stderr)
        quiet = True
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        status = 1
    finally:
        try:
            f.close()
        except vekunz32.CloseError as e:
            if not quiet:
                print(f"vekunz32: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
