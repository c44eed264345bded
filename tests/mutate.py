#!/usr/bin/env python3
"""mutate.py - mutation testing: applies each fault of tests/mutations.txt to a copy of the sources, one at a time,
builds it, runs the tests, and says for each fault whether the test it names caught it.

    python3 tests/mutate.py [-j JOBS] [NAME...]         run the faults (all, or those whose names contain a NAME)
    python3 tests/mutate.py --update                    rewrite the caught: lines from the runs' results
    python3 tests/mutate.py --check [--build DIR]       the list is current: no run

A run applies each fault and runs its named test ("caught:") alone, among the tests of the fault's command: if it
fails, the fault is caught. Where it does not, or the fault names none, the fault's command runs (for the regular
suite, its white-box and black-box tests first, in full, then if they all pass the rest), and the fault is caught by
another test (CAUGHT BY) or survives. The results are kept in build-mutate/results.json, fault by fault, with the
tests that failed, and --update rewrites each caught: line that names no test, or one that did not fail, to a test
that failed: of those, the one that the fewest faults of the results fail, the sharpest.
--check checks that every fault's text is found, exactly once, in its file, and that every fault names its test;
with --build, that each named test is a test of that build: a name ctest lists there, or one of the GoogleTest
programs that ctest runs there lists. The copy and its build live in build-mutate/; two runs at once would share them.
Exit status 0 when every fault run was caught by its named test; 1 when one survived, did not build, or was caught by
another test; 2 when the list is stale (a text not found, or found more than once, a catching test not named or not
a test of the build) or the unchanged sources fail their tests.
"""
import argparse
import json
import os
import re
import shlex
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
RESULTS = os.path.join(WORK, "results.json")
# The tests a fault runs unless it names its own: the regular build's suite, without the install tests, which build
# programs against the library but decode nothing a suite test does not, and without the checks of the tree, among
# them the check of this list, which every fault would fail. The suite takes some twenty seconds; a fault that makes
# it take TEST_SECONDS is caught as a hang.
DEFAULT_TEST = "ctest -j {jobs} --stop-on-failure -LE '^(install|tree)$'"
TEST_SECONDS = 120
# Of the regular suite, the white-box and black-box tests, run in full where a fault's named test does not catch
# it: the suite stops at its first failures, mostly its longest tests (vekunzcat's, the hosts'), and these list every
# test of the library that the fault fails, of which the one to name is picked. They take some seven seconds.
SHARP_TEST = "ctest -j {jobs} -L '^(unit|host)$'"
SHARP_SECONDS = 30
# How a test's failure is marked: in ctest's lines ("Test #12: name ....***Failed"), and in a GoogleTest program's
# ("[  FAILED  ] name", and "[ RUN      ] name" with no end when the program died inside the test).
CTEST_FAILED = re.compile(r"Test +#\d+: (\S+) .*\*\*\*")
GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+)")
GTEST_ENDED = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+)")


class fault:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.what = self.file = self.caught = ""
        self.test = DEFAULT_TEST
        self.find = self.replace = None
        self.header_end = line  # the last line before its text, after which a missing caught: line goes
        self.caught_line = None


def parse(path):
    """The faults of the list: '== name', then 'what:', 'file:', 'caught:' and optionally 'test:' lines, then the
    exact text between a '--- find' and a '--- replace' line and its replacement from there to a '--- end' line."""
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
        elif cur is not None and cur.find is None and line.startswith(("what:", "file:", "test:", "caught:")):
            key, value = line.split(":", 1)
            setattr(cur, key, value.strip())
            cur.header_end = n
            if key == "caught":
                cur.caught_line = n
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


def build_tests(build, ctest):
    """The names of the tests of a build: those ctest lists, and those the GoogleTest programs it runs list (where
    ctest runs a program's tests in shards, they are not ctest's names); the programs are asked only if needed."""
    out = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True, capture_output=True).stdout
    tests = json.loads(out)["tests"]
    names = {t["name"] for t in tests}

    def listed():
        programs = set()
        for t in tests:
            cmd = t.get("command", [])
            for i, arg in enumerate(cmd):
                if arg.startswith("--gtest_filter="):
                    programs.add(tuple(cmd[:i]))
        found = set()
        for program in sorted(programs):
            p = subprocess.run(list(program) + ["--gtest_list_tests"], capture_output=True, text=True)
            if p.returncode != 0:
                sys.exit(f"{' '.join(program)} --gtest_list_tests failed (is it built?):\n{p.stderr}")
            suite = ""
            for line in p.stdout.splitlines():
                if line and not line.startswith(" "):
                    suite = line.split("#")[0].strip()
                elif line.strip():
                    found.add(suite + line.split("#")[0].strip())
        return found

    return names, listed


def unknown_tests(faults, build, ctest):
    """The faults whose named test is not a test of the build."""
    names, listed = build_tests(build, ctest)
    missing = [f for f in faults if f.caught not in names]
    if missing:
        gtests = listed()
        missing = [f for f in missing if f.caught not in gtests]
    return missing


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


def deadline(cmd, seconds):
    """A ctest command given a time to stop by, so that a test that hangs is ended then and reported by name as a
    timeout (ctest's own timeout of a test is longer); another command as it is."""
    if not cmd.startswith("ctest "):
        return cmd
    return f"{cmd} --stop-time {time.strftime('%H:%M:%S', time.localtime(time.time() + seconds))}"


def run(cmd, cwd, timeout=None):
    """Runs cmd; past the timeout it is ended with everything it started, and fails with what it printed so far."""
    p = subprocess.Popen(cmd, cwd=cwd, shell=isinstance(cmd, str), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True)
    try:
        out = p.communicate(timeout=timeout)[0]
        return p.returncode, out.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out = p.communicate()[0]
        return -1, out.decode(errors="replace") + f"\ntimed out after {timeout} seconds"


def failed_tests(out):
    """The tests that the output of ctest or of GoogleTest programs reports failed, in the order reported."""
    failed = []
    running = None
    for line in out.splitlines():
        m = CTEST_FAILED.search(line)
        if m:
            failed.append(m.group(1))
            continue
        m = GTEST_RUN.match(line)
        if m:
            running = m.group(1)
            continue
        m = GTEST_ENDED.match(line)
        if m and not m.group(2).isdigit():  # not the summary's "[  FAILED  ] 3 tests"
            if m.group(1) == "FAILED":
                failed.append(m.group(2).rstrip(","))
            running = None
    if running:  # the program died inside it
        failed.append(running)
    return list(dict.fromkeys(failed))


def alone(cmd, name):
    """The fault's command narrowed to the one test: ctest picks it by name among the tests it would run; a
    GoogleTest program's filter becomes the name. None if the command cannot be narrowed."""
    if cmd.startswith("ctest "):
        return f"{cmd} -R {shlex.quote('^' + re.escape(name) + '$')}"
    narrowed = re.sub(r"--gtest_filter=('[^']*'|\S+)", lambda m: "--gtest_filter=" + shlex.quote(name), cmd)
    return narrowed if narrowed != cmd else None


def named_fails(f, jobs):
    """Whether the fault's named test, run alone among the tests of the fault's command, fails."""
    cmd = alone(f.test.format(jobs=jobs), f.caught)
    if cmd is None:
        return False
    rc, out = run(deadline(cmd, TEST_SECONDS - 10), BUILD, timeout=TEST_SECONDS)
    return rc != 0 and "No tests were found" not in out


def build(jobs):
    return run(["cmake", "--build", BUILD, "-j", str(jobs)], ROOT)


def load_results():
    return json.load(open(RESULTS, encoding="utf-8")) if os.path.exists(RESULTS) else {}


def save_results(results):
    with open(RESULTS + ".new", "w", encoding="utf-8") as o:
        json.dump(results, o, indent=1, sort_keys=True)
    os.replace(RESULTS + ".new", RESULTS)


def update(faults):
    """Each caught: line that names no test, or a test that did not fail in the recorded run, rewritten to a test
    that failed: of those, the one that fails for the fewest faults of the results, the sharpest."""
    results = load_results()
    counts = {}
    for r in results.values():
        for t in r["failed"]:
            counts[t] = counts.get(t, 0) + 1
    lines = open(LIST, encoding="utf-8").read().split("\n")
    changed = []
    for f in sorted(faults, key=lambda f: -f.line):  # from the end, so that inserted lines move no later fault
        r = results.get(f.name)
        if not r or r["verdict"] != "caught" or r["named"] or not r["failed"]:
            continue
        pick = min(r["failed"], key=lambda t: (counts[t], r["failed"].index(t)))
        if f.caught_line:
            lines[f.caught_line - 1] = f"caught: {pick}"
        else:
            lines.insert(f.header_end, f"caught: {pick}")
        changed.append((f.name, f.caught, pick))
    with open(LIST, "w", encoding="utf-8") as o:
        o.write("\n".join(lines))
    for name, old, new in reversed(changed):
        print(f"{name}: {old or '(none)'} -> {new}")
    print(f"{len(changed)} caught: lines rewritten")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--build", help="with --check: the build whose tests the named tests must be")
    ap.add_argument("--ctest", default="ctest", help="with --build: the ctest that lists them")
    ap.add_argument("--update", action="store_true")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()

    faults = parse(LIST)
    if args.update:
        return update(faults)
    bad = stale(faults, ROOT)
    for f, why in bad:
        print(f"STALE     {f.name} ({f.file}, {LIST}:{f.line}): {why}")
    if bad:
        print(f"{len(bad)} of {len(faults)} faults are stale: point them at the code as it is now")
        return 2
    if args.check:
        unnamed = [f for f in faults if not f.caught]
        for f in unnamed:
            print(f"STALE     {f.name} ({LIST}:{f.line}): names no catching test (caught:)")
        if unnamed:
            print(f"{len(unnamed)} of {len(faults)} faults name no test: run them, then --update")
            return 2
        if args.build:
            missing = unknown_tests(faults, args.build, args.ctest)
            for f in missing:
                print(f"STALE     {f.name} ({LIST}:{f.line}): caught: {f.caught} is not a test of {args.build}")
            if missing:
                print(f"{len(missing)} of {len(faults)} faults name a test that does not exist: name one that does")
                return 2
        print(f"{len(faults)} faults, each found once and naming its test" + (" of the build" if args.build else ""))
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
    results = load_results()
    counts = {"caught": 0, "CAUGHT BY": 0, "SURVIVED": 0, "NO BUILD": 0}
    for f in chosen:
        path = os.path.join(TREE, f.file)
        original = open(path, encoding="utf-8").read()
        t0 = time.monotonic()
        failed, named = [], False
        try:
            with open(path, "w", encoding="utf-8") as o:
                o.write(original.replace(f.find, f.replace))
            rc, out = build(args.jobs)
            if rc != 0:
                verdict = "NO BUILD"
            elif f.caught and named_fails(f, args.jobs):
                verdict, failed, named = "caught", [f.caught], True
            else:
                rc = 0
                if f.test == DEFAULT_TEST:
                    rc, out = run(deadline(SHARP_TEST.format(jobs=args.jobs), SHARP_SECONDS), BUILD,
                                  timeout=TEST_SECONDS)
                    failed = failed_tests(out)
                if rc == 0 or not failed:
                    rc, out = run(deadline(f.test.format(jobs=args.jobs), TEST_SECONDS - 10), BUILD,
                                  timeout=TEST_SECONDS)
                    failed = failed_tests(out)
                verdict = "SURVIVED" if rc == 0 else "CAUGHT BY"
        finally:
            with open(path, "w", encoding="utf-8") as o:
                o.write(original)
        counts[verdict] += 1
        results[f.name] = {"verdict": "caught" if verdict in ("caught", "CAUGHT BY") else verdict.lower(),
                           "failed": failed, "named": named}
        save_results(results)
        note = f"by {f.caught}" if named else f"not by {f.caught or '(none named)'}; failed: {' '.join(failed[:5])}"
        if rc == -1 and not named:
            note += " (timed out)"
        print(f"{verdict:9} {time.monotonic() - t0:6.1f}s  {f.name}: {f.what}" +
              (f"\n{'':19}{note}" if verdict in ("caught", "CAUGHT BY") else ""), flush=True)
        if verdict == "NO BUILD":
            print(out[-3000:])
    build(args.jobs)  # leaves the copy built as it is
    minutes = (time.monotonic() - start) / 60
    print(f"{len(chosen)} faults in {minutes:.1f} minutes: {counts['caught']} caught by their named test, "
          f"{counts['CAUGHT BY']} caught by another, {counts['SURVIVED']} survived, {counts['NO BUILD']} did not build")
    if counts["CAUGHT BY"]:
        print("python3 tests/mutate.py --update names the tests that caught them")
    return 0 if counts["caught"] == len(chosen) else 1


if __name__ == "__main__":
    sys.exit(main())
