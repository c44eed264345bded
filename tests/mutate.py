#!/usr/bin/env python3
"""mutate.py - mutation testing: applies each fault of tests/mutations.txt to a copy of the sources, one at a time,
builds it, runs the tests, and says for each fault whether a test caught it.

    python3 tests/mutate.py [-j JOBS] [--check] [NAME...]

NAME picks the faults whose names contain it (all by default). --check only checks that every fault's text is
found, exactly once, in its file. The copy and its build live in build-mutate/. Exit status 0 when every fault ran
was caught; 1 when one survived or did not build; 2 when the list is stale (a text not found, or found more than
once) or the unchanged sources fail their tests.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, "tests", "mutations.txt")
WORK = os.path.join(ROOT, "build-mutate")
TREE = os.path.join(WORK, "tree")
BUILD = os.path.join(WORK, "build")
# The tests a fault runs unless it names its own: the regular build's suite, without the install tests, which build
# programs against the library but decode nothing a suite test does not, and without the checks of the tree, among
# them the check of this list, which every fault would fail. The suite takes some ten seconds; a fault that makes it
# take TEST_SECONDS is caught as a hang.
DEFAULT_TEST = "ctest -j {jobs} --stop-on-failure -LE '^(install|tree)$'"
TEST_SECONDS = 120


class fault:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.what = self.file = ""
        self.test = DEFAULT_TEST
        self.find = self.replace = None


def parse(path):
    """The faults of the list: '== name', then 'what:', 'file:' and optionally 'test:' lines, then the exact text
    between a '--- find' and a '--- replace' line and its replacement from there to a '--- end' line."""
    faults, cur, block = [], None, None
    lines = open(path, encoding="utf-8").read().split("\n")
    for n, line in enumerate(lines, 1):
        if block is not None and line not in ("--- replace", "--- end"):
            block.append(line)
        elif line.startswith("== "):
            cur = fault(line[3:].strip(), n)
            faults.append(cur)
        elif cur is not None and line == "--- find" and cur.find is None:
            block = cur.find = []
        elif cur is not None and line == "--- replace" and block is cur.find:
            block = cur.replace = []
        elif cur is not None and line == "--- end" and block is cur.replace:
            block = None
        elif line.startswith("#") or not line.strip():
            continue
        elif cur is not None and line.startswith(("what:", "file:", "test:")):
            key, value = line.split(":", 1)
            setattr(cur, key, value.strip())
        else:
            sys.exit(f"{path}:{n}: not understood: {line}")
    if block is not None:
        sys.exit(f"{path}: the list ends inside the text of fault {cur.name}")
    for f in faults:
        if not f.file or not f.what or f.find is None or f.replace is None or not f.find:
            sys.exit(f"{path}:{f.line}: fault {f.name} needs what:, file:, --- find and --- replace")
        f.find, f.replace = "\n".join(f.find), "\n".join(f.replace)
    names = [f.name for f in faults]
    for name in names:
        if names.count(name) > 1:
            sys.exit(f"{path}: fault {name} is listed twice")
    return faults


def stale(faults, root):
    """The faults whose text is not in their file exactly once, each with what was found."""
    bad = []
    for f in faults:
        path = os.path.join(root, f.file)
        text = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        count = -1 if text is None else text.count(f.find)
        if count != 1:
            bad.append((f, "no such file" if count < 0 else "text not found" if count == 0 else f"found {count} times"))
    return bad


def sync_tree():
    """The working tree's files (committed or not, ignored ones left out) copied to TREE; unchanged files are not
    rewritten, so that the build there stays up to date."""
    names = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                           check=True, capture_output=True).stdout.decode().split("\0")
    for name in filter(None, names):
        src, dst = os.path.join(ROOT, name), os.path.join(TREE, name)
        if not os.path.isfile(src):
            continue
        data = open(src, "rb").read()
        if os.path.exists(dst) and open(dst, "rb").read() == data:
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(src, dst)
        shutil.copymode(src, dst)


def run(cmd, cwd, timeout=None):
    """Runs cmd; past the timeout it is ended with everything it started, and fails."""
    p = subprocess.Popen(cmd, cwd=cwd, shell=isinstance(cmd, str), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True)
    try:
        out = p.communicate(timeout=timeout)[0]
        return p.returncode, out.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return -1, f"timed out after {timeout} seconds"


def failed_test(out):
    """The first test that ctest's output reports failed, if it is ctest's output."""
    for line in out.splitlines():
        for mark in ("***Failed", "***Timeout", "***Exception", "(Failed)", "(Timeout)", "(SEGFAULT)",
                     "(Subprocess aborted)", "(Child aborted)"):
            if mark in line and "Test" in line:
                name = line.split(":", 1)[1].strip() if ":" in line else line
                return name.split(" .")[0].split(" #")[0].split()[0] + (" (timeout)" if "Timeout" in mark else "")
    return None


def build(jobs):
    return run(["cmake", "--build", BUILD, "-j", str(jobs)], ROOT)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()

    faults = parse(LIST)
    bad = stale(faults, ROOT)
    for f, why in bad:
        print(f"STALE     {f.name} ({f.file}, {LIST}:{f.line}): {why}")
    if bad:
        print(f"{len(bad)} of {len(faults)} faults are stale: point them at the code as it is now")
        return 2
    if args.check:
        print(f"{len(faults)} faults, each found once")
        return 0
    chosen = [f for f in faults if not args.names or any(n in f.name for n in args.names)]

    os.makedirs(TREE, exist_ok=True)
    sync_tree()
    rc, out = run(["cmake", "-S", TREE, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], ROOT)
    if rc != 0:
        print(out)
        return 2
    rc, out = build(args.jobs)
    tests = sorted({f.test for f in chosen})
    for t in tests:
        if rc == 0:
            rc, out = run(t.format(jobs=args.jobs), BUILD)
    if rc != 0:
        print(out[-4000:])
        print("the unchanged sources fail: nothing to compare the faults with")
        return 2

    start = time.monotonic()
    caught = survived = unbuilt = 0
    for f in chosen:
        path = os.path.join(TREE, f.file)
        original = open(path, encoding="utf-8").read()
        t0 = time.monotonic()
        by = None
        try:
            with open(path, "w", encoding="utf-8") as o:
                o.write(original.replace(f.find, f.replace))
            rc, out = build(args.jobs)
            if rc != 0:
                verdict = "NO BUILD"
                unbuilt += 1
            else:
                rc, out = run(f.test.format(jobs=args.jobs), BUILD, timeout=TEST_SECONDS)
                verdict = "caught" if rc != 0 else "SURVIVED"
                by = out.strip() if rc == -1 else failed_test(out) if rc != 0 else None
                if rc != 0:
                    caught += 1
                else:
                    survived += 1
        finally:
            with open(path, "w", encoding="utf-8") as o:
                o.write(original)
        print(f"{verdict:9} {time.monotonic() - t0:6.1f}s  {f.name}: {f.what}" + (f"\n{'':19}by {by}" if by else ""),
              flush=True)
        if verdict == "NO BUILD":
            print(out[-3000:])
    build(args.jobs)  # leaves the copy built as it is
    minutes = (time.monotonic() - start) / 60
    print(f"{len(chosen)} faults in {minutes:.1f} minutes: {caught} caught, {survived} survived, {unbuilt} did not build")
    return 0 if caught == len(chosen) else 1


if __name__ == "__main__":
    sys.exit(main())
