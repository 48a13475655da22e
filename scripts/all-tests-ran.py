#!/usr/bin/env python3
"""Fails when a CTest run left any test out: reads the JUnit reports that `ctest --output-junit`
wrote and names every test that was skipped, disabled or not run, with CTest's reason.

    scripts/all-tests-ran.py REPORT.xml...
"""
import sys
import xml.etree.ElementTree as ElementTree


def left_out(report):
    """(name, reason) of every test of the report that did not run to a pass or a failure."""
    tests = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if case.get("status") not in ("run", "fail") or skipped is not None:
            reason = skipped.get("message", "") if skipped is not None else case.get("status", "")
            # A GoogleTest skip says why on the line after its "Skipped".
            output = (case.findtext("system-out") or "").split("\n")
            for line, following in zip(output, output[1:]):
                if line.endswith("Skipped") and following:
                    reason = following
                    break
            tests.append((case.get("name"), reason))
    return tests


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    total = 0
    for report in sys.argv[1:]:
        ran = sum(1 for _ in ElementTree.parse(report).getroot().iter("testcase"))
        tests = left_out(report)
        for name, reason in tests:
            print("%s: %s did not run (%s)" % (report, name, reason), file=sys.stderr)
        print("%s: %d tests, %d left out" % (report, ran, len(tests)))
        total += len(tests)
    if total:
        sys.exit("%d tests were left out" % total)


if __name__ == "__main__":
    main()
