#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The orvane tool end to end: throw-away key material, a signature with each key, checks by the tool
# and by the openssl command, and a changed file that fails.
#
#   demo.sh ORVANE_TOOL
set -euo pipefail
orvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '%s\n' "$*"; }
fail() { printf 'demo: FAILED: %s\n' "$*" >&2; exit 1; }

"$orvane" keygen -o material.okm >/dev/null
step "made throw-away key material: $(wc -c <material.okm) bytes, mode $(stat -c %a material.okm)"

printf 'Orvane demo: the quick brown fox jumps over the lazy dog\n' >sample.txt
for key in 1 2; do
  # With --dump, standard output carries the library's dump of the loaded public key first.
  "$orvane" sign -m material.okm -k "$key" --dump -o "sample.sig$key" sample.txt >"dump$key.txt"
  step "key $key: signed sample.txt, $(wc -c <"sample.sig$key")-byte signature $(head -c 8 "sample.sig$key" | od -An -tx1 | tr -d ' \n')..."
  "$orvane" verify -m material.okm -k "$key" sample.txt "sample.sig$key" >/dev/null || fail "key $key does not verify"
  step "key $key: orvane verify: valid"
done
step "the library's dump of key 1: $(head -1 dump1.txt) $(sed -n 2p dump1.txt | cut -c1-24)..."

"$orvane" pubkey -m material.okm -k 1 -o key1.pub.pem
openssl dgst -sha256 -verify key1.pub.pem -signature sample.sig1 sample.txt >openssl.txt ||
  fail "openssl does not accept the signature of key 1"
step "key 1: openssl dgst -sha256 -verify: $(cat openssl.txt)"

printf 'one more line\n' >>sample.txt
status=0
"$orvane" verify -m material.okm -k 1 sample.txt sample.sig1 >/dev/null 2>&1 || status=$?
[[ $status -eq 1 ]] || fail "orvane verify of the changed file gave exit status $status, not 1"
if openssl dgst -sha256 -verify key1.pub.pem -signature sample.sig1 sample.txt >/dev/null 2>&1; then
  fail "openssl accepted the signature of a changed file"
fi
step "changed sample.txt: orvane verify exit status 1 (not valid), openssl refuses it too"

step "demo: both keys sign and verify; openssl agrees; a changed file fails"
