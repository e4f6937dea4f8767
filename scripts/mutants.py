#!/usr/bin/env python3
"""Samples small mutations of the product code, rebuilds with each one, runs
the test suite and counts the mutations it catches (its kill rate).

A mutation is one change on one line of plugin/, calibration/, colour/,
lightdb/ or sysconfig/ (see CLASSES). The candidates are every place such a
change can be made, listed in a fixed order; a seed chooses the sample, so
the same seed on the same product code gives the same mutations whatever the
tests are. A mutation that does not compile is not counted; the next one in
the sample takes its place.

Not part of CI: a run of 100 mutations takes about an hour on two cores.
Run it through scripts/mutants.sh.
"""

import argparse
import json
import os
import random
import re
import signal
import subprocess
import sys
import time

FOLDERS = ["plugin", "calibration", "colour", "lightdb", "sysconfig"]

# Lines that never change behaviour a test could see in a release build, or
# whose change only rewords a log line.
SKIP_LINE = re.compile(
    r"^\s*(#|//|\*|/\*)|VANTISH_ASSERT|static_assert|VLOG|LOG_|os_log|CFSTR\(|printf|snprintf"
)

COMPARISON = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
LOGICAL = {"&&": "||", "||": "&&"}
BOOLEAN = {"true": "false", "false": "true"}


def blank_literals(line):
    """The line with string and character literals and a trailing comment
    replaced by spaces, so that no mutation lands inside them."""
    out, i, n = [], 0, len(line)
    while i < n:
        c = line[i]
        if c == "/" and line.startswith("//", i):
            out.append(" " * (n - i))
            break
        if c in "\"'":
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            out.append(" " * (min(j, n - 1) - i + 1))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)[:n]


def sites(root):
    """Every candidate mutation: (path, line number, column, old, new, class)."""
    found = []
    for folder in FOLDERS:
        for dirpath, _, files in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")) or name == "TestAccess.h":
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8") as f:
                    lines = f.read().split("\n")
                for number, line in enumerate(lines, 1):
                    if SKIP_LINE.search(line):
                        continue
                    code = blank_literals(line)
                    # Binary operators are written with a space on each side
                    # (the formatter sees to it); template brackets are not.
                    for m in re.finditer(r"(?<= )(<=|>=|==|!=|<|>|&&|\|\|)(?= )", code):
                        op = m.group(1)
                        kind = "logical" if op in LOGICAL else "comparison"
                        new = LOGICAL.get(op) or COMPARISON[op]
                        found.append((rel, number, m.start(1), op, new, kind))
                    for m in re.finditer(r"\b(true|false)\b", code):
                        found.append((rel, number, m.start(1), m.group(1), BOOLEAN[m.group(1)], "boolean"))
                    for m in re.finditer(r"(?<=[(\s])!(?=[\w(])", code):
                        found.append((rel, number, m.start(), "!", "", "boolean"))
                    for m in re.finditer(r"(?<![\w.])(\d+)(\.\d*)?(f|u|U|ull|ULL|L)?(?![\w.])", code):
                        if m.group(2):
                            value = float(m.group(1) + m.group(2)) + 1
                            new = repr(value) + (m.group(3) or "")
                        else:
                            new = str(int(m.group(1)) + 1) + (m.group(3) or "")
                        found.append((rel, number, m.start(), m.group(0), new, "constant"))
    return found


def apply(root, site):
    rel, number, column, old, new, _ = site
    path = os.path.join(root, rel)
    with open(path, encoding="utf-8") as f:
        original = f.read()
    lines = original.split("\n")
    line = lines[number - 1]
    assert line[column : column + len(old)] == old, (site, line)
    lines[number - 1] = line[:column] + new + line[column + len(old) :]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return path, original


def run(command, timeout):
    try:
        return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="a configured build folder of this tree")
    parser.add_argument("--seed", type=int, default=17, help="chooses the sample (default 17)")
    parser.add_argument("--count", type=int, default=100, help="mutations that compile to test (default 100)")
    parser.add_argument("--out", help="write one JSON line per mutation here")
    parser.add_argument("--list", action="store_true", help="print the sample's first COUNT candidates and stop")
    parser.add_argument("--attribute", action="store_true",
                        help="run every test program for each mutation and record every case that fails")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="build and test jobs")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    # A mutation in the tree is undone however the run ends (Ctrl-C, kill).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("mutants: stopped"))
    if not args.list:
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--"] + FOLDERS,
                               capture_output=True, text=True).stdout
        if dirty:
            print("mutants: the product folders have uncommitted changes:\n" + dirty, file=sys.stderr)
            return 2
    candidates = sites(root)
    random.Random(args.seed).shuffle(candidates)
    if args.list:
        for site in candidates[: args.count]:
            print("%s:%d:%d %s -> %s (%s)" % site)
        return 0

    build = os.path.abspath(args.build)
    build_cmd = ["cmake", "--build", build, "-j", str(args.jobs)]
    if run(build_cmd, 3600) != 0:
        print("mutants: the unmutated tree does not build", file=sys.stderr)
        return 2
    # Each test program runs whole, in one process (CTest's one process per
    # case costs more than the cases), then the transcripts. The layering and
    # format checks read text, not behaviour, and are left out.
    tests_dir = os.path.join(build, "tests")
    programs = sorted(os.path.join(tests_dir, name) for name in os.listdir(tests_dir)
                      if name.startswith("test_") and os.access(os.path.join(tests_dir, name), os.X_OK))
    report = os.path.join(build, "mutants-gtest.json")

    def failures():
        """The names of the test cases (or programs) that fail: empty when
        the suite passes. With --attribute every program runs, so each
        mutation lists every case that catches it; otherwise the first
        failing program ends the run."""
        failed = []
        for program in programs:
            if os.path.exists(report):
                os.remove(report)
            status = run([program, "--gtest_brief=1", "--gtest_output=json:" + report], 600)
            if status == 0:
                continue
            names = []
            try:
                with open(report) as f:
                    for suite in json.load(f)["testsuites"]:
                        names += [suite["name"] + "." + case["name"] for case in suite["testsuite"]
                                  if case.get("failures")]
            except (OSError, ValueError, KeyError):
                pass
            failed += names or [os.path.basename(program) + (" (timed out)" if status == -1 else " (crashed)")]
            if not args.attribute:
                return failed
        if run(["ctest", "--test-dir", build, "-R", "^transcripts$"], 600) != 0:
            failed.append("transcripts")
        return failed

    def tests_fail():
        return bool(failures())

    if tests_fail():
        print("mutants: the unmutated tree does not pass its tests", file=sys.stderr)
        return 2

    out = open(args.out, "w") if args.out else None
    tested = killed = stillborn = 0
    by_class = {}
    start = time.time()
    for site in candidates:
        if tested == args.count:
            break
        path, original = apply(root, site)
        try:
            if run(build_cmd, 1800) != 0:
                stillborn += 1
                continue
            failed = failures()
            caught = bool(failed)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        tested += 1
        killed += caught
        entry = by_class.setdefault(site[5], [0, 0])
        entry[0] += caught
        entry[1] += 1
        record = dict(zip(("file", "line", "column", "old", "new", "class"), site), killed=caught, by=failed)
        if out:
            out.write(json.dumps(record) + "\n")
            out.flush()
        print("[%3d/%d %5.0fs] %s %s:%d %s -> %s" % (tested, args.count, time.time() - start,
              "killed  " if caught else "SURVIVED", site[0], site[1], site[3], site[4]), flush=True)
    run(build_cmd, 3600)
    print("kill rate: %d of %d (%.0f%%), %d that did not compile skipped" %
          (killed, tested, 100.0 * killed / max(tested, 1), stillborn))
    for kind, (k, n) in sorted(by_class.items()):
        print("  %-10s %d of %d" % (kind, k, n))
    return 0


if __name__ == "__main__":
    sys.exit(main())
