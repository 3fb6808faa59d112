#!/usr/bin/env python3
"""Reads back the case-by-case results the test programs and the browser
checks wrote (JUnit-style XML under one folder) and prints the cases that
failed, each by name with the first line of what it said, the count of each
program's skipped cases, and a closing line: "N passed, N failed, N skipped".

Usage: scripts/test-summary.py RESULTS_FOLDER
"""
import collections
import pathlib
import sys
import xml.etree.ElementTree as ET


def cases(path):
    """(suite, case, outcome, message) for each case in one results file."""
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        yield (path.stem, "(results file)", "failed", f"unreadable: {e}")
        return
    for case in root.iter("testcase"):
        suite = case.get("classname") or path.stem
        failure = case.find("failure")
        if failure is None:
            failure = case.find("error")
        if failure is not None:
            said = (failure.get("message") or failure.text or "").strip().splitlines()
            yield (suite, case.get("name"), "failed", said[0] if said else "")
        elif case.find("skipped") is not None or case.get("result") == "skipped":
            yield (suite, case.get("name"), "skipped", "")
        else:
            yield (suite, case.get("name"), "passed", "")


def main():
    folder = pathlib.Path(sys.argv[1])
    counts = collections.Counter()
    skipped = collections.Counter()
    failures = []
    for path in sorted(folder.rglob("*.xml")):
        program = path.relative_to(folder).parts[0]
        for suite, name, outcome, said in cases(path):
            counts[outcome] += 1
            if outcome == "skipped":
                skipped[program] += 1
            elif outcome == "failed":
                failures.append(f"  {program}: {suite}.{name}: {said}")
    if failures:
        print("Failed cases:")
        print("\n".join(failures))
    if skipped:
        print("Skipped cases: " + ", ".join(f"{p} {n}" for p, n in sorted(skipped.items())))
    print(f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
