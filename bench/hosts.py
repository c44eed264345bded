#!/usr/bin/env python3
"""hosts.py - the speed of the hosts in other languages on a 200 MB log (41 MB of gzip, made here with zlib), each
beside its language's own decoder: Python's read(64K) with SHA-256 and its text lines through io.TextIOWrapper
(the gzip module), C#'s CopyTo (GZipStream), and Pascal's example program writing to /dev/null. The best of five
runs of each, in seconds and MB/s of decompressed data.
    python3 bench/hosts.py BUILD_DIR [WORK_DIR]
The library is BUILD_DIR's libvekunz32x, or the file VEKUNZ32_LIBRARY names; GZipStream needs Debian's
libmono-system-io-compression4.0-cil.
"""

import os
import random
import subprocess
import sys
import time
import zlib

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 200_000_000
RUNS = 5

PYTHON = r"""
import gzip, hashlib, io, sys, time, vekunz32
path, runs = sys.argv[1], int(sys.argv[2])

def sha(f):
    h = hashlib.sha256()
    for piece in iter(lambda: f.read(65536), b""):
        h.update(piece)

def lines(f):
    for _ in io.TextIOWrapper(f, encoding="utf-8"):
        pass

for name, opener, read in (("read(64K) + SHA-256", vekunz32.open, sha), ("  the gzip module", gzip.open, sha),
                           ("text lines", vekunz32.open, lines), ("  the gzip module", gzip.open, lines)):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        with opener(path) as f:
            read(f)
        best = min(best, time.perf_counter() - start)
    print(f"Python {name}\t{best:.3f}")
"""

CSHARP = r"""
using System; using System.Diagnostics; using System.IO; using System.IO.Compression; using Vekunz32;
static class Bench {
    static double Best(int runs, Action a) {
        double best = double.MaxValue;
        for (int i = 0; i < runs; i++) { var w = Stopwatch.StartNew(); a(); best = Math.Min(best, w.Elapsed.TotalSeconds); }
        return best;
    }
    static void Main(string[] args) {
        string path = args[0];
        int runs = int.Parse(args[1]);
        Console.WriteLine("C# VekUnzStream CopyTo\t{0:F3}", Best(runs, () => { using (var s = new VekUnzStream(path)) s.CopyTo(Stream.Null); }));
        Console.WriteLine("  GZipStream CopyTo\t{0:F3}", Best(runs, () => {
            using (var f = File.OpenRead(path)) using (var s = new GZipStream(f, CompressionMode.Decompress)) s.CopyTo(Stream.Null);
        }));
    }
}
"""


def log_lines(size):
    """An access log: addresses, times, requests, codes, sizes, agents."""
    rnd = random.Random(2024)
    paths = ["/api/v1/users", "/api/v1/orders", "/static/app.js", "/static/style.css", "/login", "/logout",
             "/api/v2/search", "/health", "/metrics", "/images/logo.png"]
    agents = ["Mozilla/5.0 (X11; Linux x86_64)", "curl/7.88.1", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
              "python-requests/2.31", "Go-http-client/1.1"]
    methods = ["GET"] * 8 + ["POST", "PUT", "DELETE"]
    codes = [200] * 12 + [301, 302, 304, 400, 401, 403, 404, 500, 503]
    out, t = bytearray(), 1700000000
    while len(out) < size:
        t += rnd.randrange(3)
        ip = ".".join(str(rnd.randrange(256)) for _ in range(4))
        out += (f'{ip} - - [{t}] "{rnd.choice(methods)} {rnd.choice(paths)}?id={rnd.randrange(100000)} HTTP/1.1" '
                f'{rnd.choice(codes)} {rnd.randrange(200, 90000)} "{rnd.choice(agents)}" rt={rnd.random():.3f}\n').encode()
    return bytes(out[:size])


def best_of(args, env):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(args, stdout=subprocess.DEVNULL, env=env, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "bench-hosts"))
    os.makedirs(work, exist_ok=True)
    log = os.path.join(work, "log.gz")
    if not os.path.exists(log):
        c = zlib.compressobj(6, zlib.DEFLATED, 31)
        with open(log, "wb") as f:
            f.write(c.compress(log_lines(SIZE)) + c.flush())
    env = dict(os.environ, PYTHONPATH=os.path.join(TREE, "hosts/python"), LD_LIBRARY_PATH=build)
    env.setdefault("VEKUNZ32_LIBRARY", os.path.join(build, "libvekunz32x.so.1"))
    results = subprocess.run([sys.executable, "-c", PYTHON, log, str(RUNS)], env=env, check=True,
                             capture_output=True, text=True).stdout.splitlines()
    bench_cs, exe = os.path.join(work, "Bench.cs"), os.path.join(work, "bench.exe")
    with open(bench_cs, "w") as f:
        f.write(CSHARP)
    subprocess.run(["mcs", "-unsafe", "-r:System.IO.Compression", f"-out:{exe}",
                    os.path.join(TREE, "hosts/csharp/VekUnz.cs"), bench_cs], check=True)
    results += subprocess.run(["mono", exe, log, str(RUNS)], env=env, check=True, capture_output=True,
                              text=True).stdout.splitlines()
    example = os.path.join(build, "hosts/pascal/example")
    results.append(f"Pascal example to /dev/null\t{best_of([example, log], env):.3f}")
    for line in results:
        name, seconds = line.split("\t")
        print(f"{name:34} {float(seconds):6.3f} s {SIZE / 1e6 / float(seconds):6.0f} MB/s")


if __name__ == "__main__":
    main()
