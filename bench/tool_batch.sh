#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The orvane tool: COUNT files signed (and verified) through one run, one key load, against COUNT
# separate runs, one key load each. Medians of REPEAT repetitions of each, in milliseconds, and the
# ratio. Throw-away key material; the files are SIZE bytes of random data.
#
#   tool_batch.sh ORVANE_TOOL [COUNT=64] [REPEAT=7] [SIZE=4096]
set -euo pipefail
orvane=$(realpath "$1")
count=${2:-64}
repeat=${3:-7}
size=${4:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$orvane" keygen -o material.okm >/dev/null
mkdir in one separate
for i in $(seq 1 "$count"); do head -c "$size" /dev/urandom >"in/file$i"; done

now_ms() { date +%s%N | cut -c1-13; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Runs "$@" REPEAT times and prints the median wall-clock time in milliseconds.
measure() {
  for _ in $(seq 1 "$repeat"); do
    local start; start=$(now_ms)
    "$@" >/dev/null
    echo $(($(now_ms) - start))
  done | median
}

sign_batch() { "$orvane" sign -m material.okm -k 1 -o one in/*; }
sign_separate() { for f in in/*; do "$orvane" sign -m material.okm -k 1 -o "separate/${f#in/}.sig" "$f"; done; }
pairs=(); for f in in/*; do pairs+=("$f" "one/${f#in/}.sig"); done
verify_batch() { "$orvane" verify -m material.okm -k 1 "${pairs[@]}"; }
verify_separate() { for f in in/*; do "$orvane" verify -m material.okm -k 1 "$f" "one/${f#in/}.sig"; done; }

sign_one=$(measure sign_batch)
sign_many=$(measure sign_separate)
verify_one=$(measure verify_batch)
verify_many=$(measure verify_separate)
cmp -s one/file1.sig separate/file1.sig || { echo "tool_batch: the two ways signed differently" >&2; exit 1; }

printf '%s files of %s bytes, medians of %s runs (ms):\n' "$count" "$size" "$repeat"
printf 'sign:   one run %s, %s runs %s, ratio %s\n' "$sign_one" "$count" "$sign_many" \
  "$(awk -v a="$sign_many" -v b="$sign_one" 'BEGIN { printf "%.2f", a / b }')"
printf 'verify: one run %s, %s runs %s, ratio %s\n' "$verify_one" "$count" "$verify_many" \
  "$(awk -v a="$verify_many" -v b="$verify_one" 'BEGIN { printf "%.2f", a / b }')"
