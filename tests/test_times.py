#!/usr/bin/env python3
"""The closing summary of `make test`: the wall time of each phase, then for
each build tree the time of each CTest label (the sum of its tests' times, and
the share of the tree's test phase that the label's tests ran in) and the
slowest tests.

usage: test_times.py TIMES NATIVE_TREE WINDOWS_TREE
TIMES holds one "phase<TAB>seconds<TAB>exit code<TAB>start" line per phase (the
start in seconds from the beginning), and a last line "total" for the whole
run; each tree holds junit*.xml (ctest --output-junit) from its test phases."""
import glob
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET


def phases(path):
    rows = []
    with open(path) as f:
        for line in f:
            name, seconds, rc, start = line.rstrip("\n").split("\t")
            rows.append((name, int(seconds), int(rc), int(start)))
    return rows


def beside(row, rows):
    """The phases that ran at the same time as this one (for more than a second)."""
    name, seconds, _, start = row
    return [other[0] for other in rows if other[0] not in (name, "total") and
            min(start + seconds, other[3] + other[1]) - max(start, other[3]) > 1]


def labels_of(tree):
    out = subprocess.run(["ctest", "--test-dir", tree, "-N", "--show-only=json-v1"],
                         capture_output=True, text=True, check=True).stdout
    labels = {}
    for test in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels[test["name"]] = props.get("LABELS", [])
    return labels


def times_of(tree):
    times = {}
    for path in sorted(glob.glob(os.path.join(tree, "junit*.xml"))):
        for case in ET.parse(path).getroot().iter("testcase"):
            times[case.get("name")] = (float(case.get("time") or 0), case.find("failure") is not None)
    return times


def main():
    times_file, trees = sys.argv[1], sys.argv[2:]
    rows = phases(times_file)
    print()
    print("Time of each phase (wall clock):")
    for row in rows:
        name, seconds, rc, _ = row
        notes = []
        if name != "total" and beside(row, rows):
            notes.append("beside " + ", ".join(beside(row, rows)))
        if rc != 0:
            notes.append("failed, exit %d" % rc)
        print("  %-14s %5d s%s" % (name, seconds, "  (%s)" % "; ".join(notes) if notes else ""))
    passed = failed = 0
    for tree in trees:
        times = times_of(tree)
        if not times:
            continue
        labels = labels_of(tree)
        per_label = {}
        for name, (seconds, _) in times.items():
            for label in labels.get(name, []):
                count, total = per_label.get(label, (0, 0.0))
                per_label[label] = (count + 1, total + seconds)
        print()
        print("Time of each CTest label in %s (the sum of its tests' times; they run side by side):" % tree)
        for label, (count, total) in sorted(per_label.items(), key=lambda kv: -kv[1][1]):
            print("  %-9s %7.1f s  %3d test(s)" % (label, total, count))
        slowest = sorted(times.items(), key=lambda kv: -kv[1][0])[:8]
        print("  slowest: " + ", ".join("%s %.0f s" % (name, t) for name, (t, _) in slowest))
        failures = [name for name, (_, f) in times.items() if f]
        if failures:
            print("  FAILED: " + ", ".join(sorted(failures)))
        failed += len(failures)
        passed += len(times) - len(failures)
    print()
    print("tests: %d passed, %d failed" % (passed, failed))


main()
