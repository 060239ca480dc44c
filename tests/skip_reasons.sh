#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prints each test that the last CTest run in BUILD_DIR skipped, with the reason it gave (GoogleTest's
# GTEST_SKIP message, or else the last line the test wrote), so that a skip is seen where the run is
# read and not only in Testing/Temporary/LastTest.log. Prints nothing when no test was skipped.
#   skip_reasons.sh BUILD_DIR
set -euo pipefail
log=${1:?usage: skip_reasons.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; last = ""; taking = 0; next }
  /^<end of output>$/ { taking = 0; next }
  taking == 1 { if ($0 == "" || $0 ~ /^\[  SKIPPED \]/) taking = 2; else reason = reason (reason == "" ? "" : " ") $0; next }
  / Skipped$/ && reason == "" { taking = 1; next }
  /^Test Pass Reason:$/ { verdict = 1; next }
  verdict == 1 {
    verdict = 0
    if ($0 ~ /^Skip /) {
      if (count++ == 0) print "Skipped tests, and why:"
      printf "  %s: %s\n", name, (reason != "" ? reason : (last != "" ? last : "no reason given"))
    }
    next
  }
  $0 != "" && $0 !~ /^-+$/ && $0 !~ /^Test time = / { last = $0 }
' "$log"
