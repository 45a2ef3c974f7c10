#!/usr/bin/env python3
"""Measures the test suite by mutation: puts one plausible fault at a time into the sources,
rebuilds what changed, runs the tests, and reports whether they noticed.

    tools/mutate.py [--table FILE] [--build DIR] [--tests-from REV] [--only TEXT]... [--list]

The faults come from a table (tests/mutations.txt): one fault per line,

    path @@ original text @@ faulty text
    path @@ original text @@ faulty text @@ equivalent: why no test can tell

where the original text must occur exactly once in the file (whitespace included); a fault
whose original text is no longer found, or found twice, is reported as stale. Lines starting
with # are comments.

Everything happens in a copy of the tree under the build folder (build-mutate/ by default),
so an interrupted run never leaves a fault in the sources. --tests-from REV takes the tests/
folder from a git revision instead of the working tree, to measure an older suite against the
same faults. The tests that fail before any fault is put in are left out of the verdicts.

A fault is killed when the tests fail, crash or time out; it survives when they pass.

Most faults are killed by a few tests, so each fault first meets the tests most likely to see
it: the one that killed it in an earlier run (remembered in the build folder) and the suites of
the test files named for its source file (tests/ControlTest.cpp for engine/Control.cpp). Only
a fault they all miss meets the rest of the suite. The mutation build links with lld where it
is installed: every fault relinks the test program, and that link dominates a fault's build.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SEPARATOR = " @@ "
TEST_TIMEOUT_S = 600
BUILD_TIMEOUT_S = 1800
# Tests that take a minute on their own, and the sources they concern: they run only for a
# fault in one of those (the state sweeps for the state code, the artwork for the editor).
SLOW_TESTS = {
    "StateTest.MutatedStatesRestoreWithoutHarm": ("plugin/State.cpp", "plugin/StateReader.cpp"),
    "StateTest.TextsThatAreNotUtf8AreTreatedAsAbsent": ("plugin/State.cpp", "plugin/StateReader.cpp"),
    "ParamFuzzTest.*": ("plugin/State.cpp", "plugin/StateReader.cpp"),
    "Artwork.*": ("editor/", "tools/"),
}


def slow_tests_beside(path):
    return [name for name, concerns in SLOW_TESTS.items() if not path.startswith(concerns)]


TEST_MACRO = re.compile(r"^TEST(?:_F|_P)?\s*\(\s*(\w+)", re.MULTILINE)


def suites_near(src, path):
    """The suites of the test files whose names start with the source file's stem."""
    stem = Path(path).stem
    suites = []
    for test_file in sorted((src / "tests").glob(stem + "*.cpp")):
        for suite in TEST_MACRO.findall(test_file.read_text(errors="replace")):
            if suite not in suites:
                suites.append(suite)
    return [suite + ".*" for suite in suites]


class Killers:
    """Which test killed each fault last time, kept in the build folder between runs."""

    def __init__(self, path):
        self.path = path
        try:
            self.known = json.loads(path.read_text())
        except (OSError, ValueError):
            self.known = {}

    @staticmethod
    def key(fault):
        return SEPARATOR.join((fault.path, fault.original, fault.faulty))

    def get(self, fault):
        return self.known.get(self.key(fault))

    def remember(self, fault, test):
        self.known[self.key(fault)] = test
        self.path.write_text(json.dumps(self.known, indent=0, sort_keys=True))


class Fault:
    def __init__(self, line_no, path, original, faulty, equivalent):
        self.line_no = line_no
        self.path = path
        self.original = original
        self.faulty = faulty
        self.equivalent = equivalent

    def label(self):
        return f"{self.path}:{self.line_no}"


def read_table(table):
    faults = []
    for number, raw in enumerate(table.read_text().splitlines(), start=1):
        if not raw.strip() or raw.lstrip().startswith("#"):
            continue
        fields = raw.split(SEPARATOR)
        if len(fields) not in (3, 4) or not fields[0].strip() or not fields[1]:
            sys.exit(f"{table}:{number}: expected 'path @@ original @@ faulty [@@ equivalent: why]'")
        equivalent = None
        if len(fields) == 4:
            if not fields[3].startswith("equivalent:"):
                sys.exit(f"{table}:{number}: the fourth field must start with 'equivalent:'")
            equivalent = fields[3][len("equivalent:"):].strip()
        faults.append(Fault(number, fields[0].strip(), fields[1], fields[2], equivalent))
    return faults


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT, check=True, capture_output=True).stdout
    return [p for p in out.decode().split("\0") if p]


def file_at(rev, path):
    return subprocess.run(["git", "show", f"{rev}:{path}"], cwd=ROOT, check=True, capture_output=True).stdout


def sync_tree(src, tests_rev):
    """Copies the tracked files into src, touching only those whose bytes differ, so that the
    copy's build stays incremental between runs."""
    wanted = {}
    for path in tracked_files():
        if path.startswith("tests/") and tests_rev:
            continue
        if (ROOT / path).is_file():
            wanted[path] = (ROOT / path).read_bytes()
    if tests_rev:
        listing = subprocess.run(["git", "ls-tree", "-r", "--name-only", tests_rev, "tests/"], cwd=ROOT,
                                 check=True, capture_output=True, text=True).stdout.split()
        for path in listing:
            wanted[path] = file_at(tests_rev, path)

    for path, data in wanted.items():
        target = src / path
        if not target.is_file() or target.read_bytes() != data:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            mode = (ROOT / path).stat().st_mode if (ROOT / path).exists() else 0o644
            os.chmod(target, mode)
    # Files that left the tree (a test file of another revision, say) leave the copy too.
    for target in list(src.rglob("*")):
        if target.is_file() and str(target.relative_to(src)) not in wanted:
            target.unlink()


def run(cmd, cwd, timeout, env=None):
    """Runs a command in its own process group; returns (exit code, output), with None for a
    timeout, after which the whole group (a virtual display included) is stopped."""
    with subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", start_new_session=True) as proc:
        try:
            out, _ = proc.communicate(timeout=timeout)
            return proc.returncode, out
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
            return None, out


def build(obj, env):
    return run(["cmake", "--build", str(obj), "--target", "corvane_tests"], ROOT, BUILD_TIMEOUT_S, env)


def failed_tests(output):
    names = []
    for line in output.splitlines():
        if line.startswith("[  FAILED  ]") and "," not in line and "listed below" not in line:
            name = line[len("[  FAILED  ]"):].strip().split(" ")[0]
            if name and name not in names:
                names.append(name)
    return names


def test_filter(excluded, included=("*",)):
    return ":".join(included) + ("-" + ":".join(excluded) if excluded else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--table", default=str(ROOT / "tests" / "mutations.txt"))
    parser.add_argument("--build", default=str(ROOT / "build-mutate"))
    parser.add_argument("--tests-from", default=None, help="git revision whose tests/ folder to use")
    parser.add_argument("--only", action="append", default=None,
                        help="only the faults whose line contains this text (may be given again: any of them)")
    parser.add_argument("--list", action="store_true", help="list the faults and whether they apply")
    args = parser.parse_args()

    faults = read_table(Path(args.table))
    if args.only:
        faults = [f for f in faults if any(text in f"{f.path} {f.original} {f.faulty}" for text in args.only)]

    build_dir = Path(args.build).resolve()
    src = build_dir / "src"
    obj = build_dir / "obj"
    src.mkdir(parents=True, exist_ok=True)
    sync_tree(src, args.tests_from)

    if args.list:
        for f in faults:
            text = (src / f.path).read_text() if (src / f.path).is_file() else ""
            state = "stale" if text.count(f.original) != 1 else ("equivalent" if f.equivalent else "ok")
            print(f"{state:10} {f.label():32} {f.original.strip()}  ->  {f.faulty.strip()}")
        return 0

    env = dict(os.environ, CCACHE_BASEDIR=str(src), CCACHE_SLOPPINESS="time_macros")
    if not (obj / "build.ninja").exists():
        linker = ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld"] if shutil.which("ld.lld") else []
        code, out = run(["cmake", "-S", str(src), "-B", str(obj), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                         "-DCORVANE_LOCAL_INSTALL=ON"] + linker, ROOT, BUILD_TIMEOUT_S, env)
        if code != 0:
            print(out)
            sys.exit("configuring the mutation build failed")

    started = time.time()
    print(f"Building the unchanged tree in {obj} ...", flush=True)
    code, out = build(obj, env)
    if code != 0:
        print(out[-4000:])
        sys.exit("the unchanged tree does not build")
    # The editor's tests open windows: the tree's own wrapper gives them a display.
    display = [str(src / "scripts" / "with-display")] if (src / "scripts" / "with-display").exists() else []
    binary = display + [str(obj / "tests" / "corvane_tests")]

    def baseline(names):
        code, out = run(binary + [f"--gtest_filter={names}"], obj / "tests", TEST_TIMEOUT_S * 4, env)
        failing = failed_tests(out) if code not in (0, None) else []
        if code is None or (code != 0 and not failing):
            print(out[-4000:])
            sys.exit("the unchanged tree's tests do not run to their end")
        return failing

    needed = sorted({name for f in faults for name in SLOW_TESTS if name not in slow_tests_beside(f.path)})
    broken = baseline(test_filter(list(SLOW_TESTS)))
    if needed:
        broken += baseline(":".join(needed))
    if broken:
        print("Failing before any fault (left out): " + ", ".join(broken))

    killers = Killers(build_dir / "killers.json")

    def test_fault(fault):
        """Runs the likeliest killers first, then the rest; returns (exit code, output)."""
        excluded = broken + slow_tests_beside(fault.path)
        known = killers.get(fault)
        first = ([known] if known else []) + suites_near(src, fault.path)
        if first:
            code, out = run(binary + [f"--gtest_filter={test_filter(excluded, first)}", "--gtest_fail_fast"],
                            obj / "tests", TEST_TIMEOUT_S, env)
            if code != 0:
                return code, out
            excluded = excluded + first
        return run(binary + [f"--gtest_filter={test_filter(excluded)}", "--gtest_fail_fast"],
                   obj / "tests", TEST_TIMEOUT_S, env)

    tally = {"killed": 0, "survived": 0, "equivalent": 0, "stale": 0, "unbuilt": 0}
    survivors = []
    for index, fault in enumerate(faults, start=1):
        head = f"[{index:3}/{len(faults)}] {fault.label():30}"
        target = src / fault.path
        text = target.read_text() if target.is_file() else ""
        if text.count(fault.original) != 1:
            tally["stale"] += 1
            print(f"{head} stale      original text {'not found' if fault.original not in text else 'found twice'}",
                  flush=True)
            continue
        if fault.equivalent is not None:
            tally["equivalent"] += 1
            print(f"{head} equivalent {fault.equivalent}", flush=True)
            continue

        t0 = time.time()
        target.write_text(text.replace(fault.original, fault.faulty))
        try:
            code, out = build(obj, env)
            if code != 0:
                tally["unbuilt"] += 1
                print(f"{head} unbuilt    the faulty line does not compile", flush=True)
                continue
            code, out = test_fault(fault)
        finally:
            target.write_text(text)

        seconds = time.time() - t0
        if code == 0:
            tally["survived"] += 1
            survivors.append(fault)
            print(f"{head} SURVIVED   ({seconds:.0f} s)  {fault.original.strip()}  ->  {fault.faulty.strip()}",
                  flush=True)
        else:
            tally["killed"] += 1
            why = "timed out" if code is None else (failed_tests(out) or ["crashed"])[0]
            if failed_tests(out):
                killers.remember(fault, why)
            print(f"{head} killed     ({seconds:.0f} s)  by {why}", flush=True)

    # Leave the copy built as it is in the tree.
    build(obj, env)

    judged = tally["killed"] + tally["survived"]
    rate = 100.0 * tally["killed"] / judged if judged else 0.0
    print()
    print(f"faults: {len(faults)}  killed: {tally['killed']}  survived: {tally['survived']}  "
          f"equivalent: {tally['equivalent']}  stale: {tally['stale']}  unbuilt: {tally['unbuilt']}")
    print(f"kill rate: {tally['killed']}/{judged} = {rate:.1f} %   ({(time.time() - started) / 60:.1f} min)")
    for fault in survivors:
        print(f"  survived: {fault.label()}  {fault.original.strip()}  ->  {fault.faulty.strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
