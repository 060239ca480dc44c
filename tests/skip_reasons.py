#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints each test that the last CTest run in BUILD_DIR skipped, with the reason it gave.

The run's record is the JUnit file that `ctest --output-junit` wrote (the Makefile names it
Testing/Temporary/LastTest.junit.xml): CTest's own LastTest.log calls a test that exited with its
SKIP_RETURN_CODE "passed". The reason is GoogleTest's GTEST_SKIP message, or else the last line
the test wrote, so that a skip is seen where the run is read. Prints nothing when no test was
skipped or the file is missing.

    skip_reasons.py BUILD_DIR
"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

JUNIT = pathlib.Path("Testing/Temporary/LastTest.junit.xml")


def reason(output):
    """GoogleTest's message after "...: Skipped" up to its "[  SKIPPED ]" line, or the last line."""
    lines = [line.rstrip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(" Skipped"):
            message = []
            for following in lines[i + 1:]:
                if not following or following.startswith("[  SKIPPED ]"):
                    break
                message.append(following)
            if message:
                return " ".join(message)
    written = [line for line in lines if line.strip()]
    return written[-1] if written else "no reason given"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: skip_reasons.py BUILD_DIR")
    path = pathlib.Path(sys.argv[1]) / JUNIT
    if not path.is_file():
        return
    skipped = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is not None:
            # A parameterised GoogleTest case's name ends with "  # GetParam() = ROW"; the row is in the name.
            name = case.get("name").split("  # GetParam() = ")[0]
            skipped.append((name, reason(case.findtext("system-out") or "")))
    if skipped:
        print("Skipped tests, and why:")
        for name, why in skipped:
            print(f"  {name}: {why}")


if __name__ == "__main__":
    main()
