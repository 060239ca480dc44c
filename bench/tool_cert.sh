#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The orvane tool: `cert issue` (a certificate for a request, one signature) against `sign` of a small
# file (one signature), each a whole run of the tool. The runs alternate, so that both see the same
# machine; medians of REPEAT runs of each, in milliseconds, and the ratio, which should stay at or
# under 1.2. Throw-away key material.
#
#   tool_cert.sh ORVANE_TOOL [REPEAT=51]
set -euo pipefail
orvane=$(realpath "$1")
repeat=${2:-51}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$orvane" keygen -o material.okm >/dev/null 2>&1
"$orvane" cert self-sign -m material.okm -k 2 --subject /CN=Bench\ Root --days 30 --ca -o root.pem >/dev/null
"$orvane" cert request -m material.okm -k 1 --subject /CN=bench --san DNS:bench.example.org -o key1.csr >/dev/null
head -c 1024 /dev/urandom >small

now_us() { date +%s%N | cut -c1-16; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >sign.times
: >issue.times
for _ in $(seq 1 "$repeat"); do
  start=$(now_us)
  "$orvane" sign -m material.okm -k 1 -o small.sig small >/dev/null
  echo $(($(now_us) - start)) >>sign.times
  start=$(now_us)
  "$orvane" cert issue -m material.okm -k 2 --ca-cert root.pem --days 30 --force -o key1.pem key1.csr >/dev/null
  echo $(($(now_us) - start)) >>issue.times
done
openssl verify -CAfile root.pem key1.pem >/dev/null || { echo "tool_cert: the certificate does not verify" >&2; exit 1; }

sign=$(median <sign.times)
issue=$(median <issue.times)
printf 'cert issue against sign of a 1 KiB file, medians of %s runs of each (ms):\n' "$repeat"
awk -v s="$sign" -v i="$issue" 'BEGIN { printf "sign %.2f, cert issue %.2f, ratio %.2f (at most 1.20)\n", s / 1000, i / 1000, i / s }'
