#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""skip_reasons.py over a real CTest run: a small project whose tests skip by exit status (with a
reason, and without one) or pass, recorded as `make test` records its run.

    skip_reasons_test.py SKIP_REASONS_SCRIPT CMAKE CTEST
"""
import pathlib
import subprocess
import sys
import tempfile

SCRIPT, CMAKE, CTEST = sys.argv[1:4]

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME SkipsWithReason COMMAND sh -c "echo checking; echo 'not installed: p11tool (deps/interop.txt)'; exit 77")
add_test(NAME SkipsSilently COMMAND sh -c "exit 77")
add_test(NAME PassesWithSkipCode COMMAND sh -c "echo all good")
add_test(NAME Passes COMMAND sh -c "echo fine")
set_tests_properties(SkipsWithReason SkipsSilently PassesWithSkipCode PROPERTIES SKIP_RETURN_CODE 77)
"""

EXPECTED = """Skipped tests, and why:
  SkipsWithReason: not installed: p11tool (deps/interop.txt)
  SkipsSilently: no reason given
"""

with tempfile.TemporaryDirectory() as work:
    source, build = pathlib.Path(work, "source"), pathlib.Path(work, "build")
    source.mkdir()
    (source / "CMakeLists.txt").write_text(PROJECT)
    subprocess.run([CMAKE, "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([CTEST, "--test-dir", build, "--output-junit", "Testing/Temporary/LastTest.junit.xml"],
                   check=True, stdout=subprocess.DEVNULL)
    printed = subprocess.run([sys.executable, SCRIPT, build], check=True, capture_output=True, text=True).stdout
    if printed != EXPECTED:
        sys.exit(f"skip_reasons.py printed:\n{printed}\nexpected:\n{EXPECTED}")

    # No record of a run: nothing to say.
    empty = pathlib.Path(work, "empty")
    empty.mkdir()
    printed = subprocess.run([sys.executable, SCRIPT, empty], check=True, capture_output=True, text=True).stdout
    if printed:
        sys.exit(f"skip_reasons.py printed for a folder without a run:\n{printed}")
print("skip_reasons.py names each skipped test and its reason")
