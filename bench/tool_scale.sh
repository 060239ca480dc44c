#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The orvane tool at build scale: COUNTS files of 1 KiB signed and verified in one run each, through
# --null --files-from -, with -j 1 and -j 4, on tmpfs and on disk; a shell loop of `openssl dgst` and
# `xargs -P4` over OPENSSL_COUNT of them as the anchors; four orvane processes on a quarter each, what
# four cores give this run on a shared machine, beside -j 4; and one BIG file against `openssl dgst
# -sha256 -sign` and `sha256sum`. Every figure is the median of REPEAT runs of wall-clock time; the ratios are
# of medians of the same run of this script. Throw-away key material, the same key for orvane and
# openssl (the signatures are compared).
#
#   tool_scale.sh ORVANE_TOOL [COUNTS="4000 16000 50000"] [REPEAT=3] [OPENSSL_COUNT=1000] [BIG_MIB=1024]
#
# The places: TMPFS_DIR (default /dev/shm) and DISK_DIR (default /var/tmp); set either to "" to skip it.
set -euo pipefail
orvane=$(realpath "$1")
counts=${2:-4000 16000 50000}
repeat=${3:-3}
openssl_count=${4:-1000}
big_mib=${5:-1024}
places=()
[[ -n ${TMPFS_DIR-/dev/shm} ]] && places+=("tmpfs:${TMPFS_DIR:-/dev/shm}")
[[ -n ${DISK_DIR-/var/tmp} ]] && places+=("disk:${DISK_DIR:-/var/tmp}")
max_count=$(tr ' ' '\n' <<<"$counts" | sort -n | tail -1)
((openssl_count > max_count)) && openssl_count=$max_count

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per_second() { awk -v n="$1" -v ms="$2" 'BEGIN { printf "%.0f", n * 1000 / ms }'; }
# measure RUNS PREPARE COMMAND...: runs COMMAND RUNS times, each after PREPARE (untimed), and prints
# the median in milliseconds.
measure() {
  local runs=$1 prepare=$2
  shift 2
  for _ in $(seq 1 "$runs"); do
    "$prepare"
    local start
    start=$(now_ns)
    "$@" >/dev/null
    echo $((($(now_ns) - start) / 1000000))
  done | median
}
fresh() { rm -rf sigs && mkdir sigs; }  # each signing run writes a new folder of signatures

for place in "${places[@]}"; do
  kind=${place%%:*}
  declare -A sign_ms=()
  work=$(mktemp -d "${place#*:}/orvane-scale-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  "$orvane" keygen -o material.okm --pem-dir keys >/dev/null
  mkdir in
  # 1 KiB files of random bytes, in one folder as a release tree's output often is.
  head -c $((max_count * 1024)) /dev/urandom | split -a 6 -d -b 1024 - in/f
  seq -f 'in/f%06g' 0 $((openssl_count - 1)) >openssl.list

  echo "== $kind ($(stat -f -c %T "$work")), files of 1 KiB, medians of $repeat runs =="
  for count in $counts; do
    seq -f 'in/f%06g' 0 $((count - 1)) | tr '\n' '\0' >list
    sign() { "$orvane" sign -m material.okm -k 1 -j "$1" -o sigs --null --files-from - <list; }
    split -n r/4 -t '\0' list quarter.
    four_processes() {
      for q in quarter.*; do "$orvane" sign -m material.okm -k 1 -o sigs --null --files-from - <"$q" & done
      wait
    }
    verify() { "$orvane" verify -m material.okm -k 1 -j "$1" --sig-dir sigs --null --files-from - <list; }
    declare -A ms=()
    for jobs in 1 4; do
      ms[sign$jobs]=$(measure "$repeat" fresh sign "$jobs")
      ms[verify$jobs]=$(measure "$repeat" : verify "$jobs")
    done
    ms[four]=$(measure "$repeat" fresh four_processes)
    printf '%6s files: sign -j 1 %6s ms (%s/s), -j 4 %6s ms (%s/s, %s x; 4 processes %s ms, %s x); verify -j 1 %5s ms, -j 4 %5s ms (%s x)\n' \
      "$count" "${ms[sign1]}" "$(per_second "$count" "${ms[sign1]}")" "${ms[sign4]}" \
      "$(per_second "$count" "${ms[sign4]}")" "$(ratio "${ms[sign1]}" "${ms[sign4]}")" "${ms[four]}" \
      "$(ratio "${ms[sign1]}" "${ms[four]}")" "${ms[verify1]}" "${ms[verify4]}" "$(ratio "${ms[verify1]}" "${ms[verify4]}")"
    rm -f quarter.*
    sign_ms[$count]=${ms[sign1]}
  done
  read -r -a sorted <<<"$(tr ' ' '\n' <<<"$counts" | sort -n | tr '\n' ' ')"
  small=${sorted[0]}
  for large in "${sorted[@]:1}"; do
    echo "growth, sign -j 1: $large files take $(ratio "${sign_ms[$large]}" "${sign_ms[$small]}") x the time of $small" \
      "(linear: $(ratio "$large" "$small"))"
  done

  # The anchors, on OPENSSL_COUNT files: one openssl process per file, in a loop and four at a time.
  openssl_loop() { while read -r f; do openssl dgst -sha256 -sign keys/key1.pem -out "sigs/${f#in/}.sig" "$f"; done <openssl.list; }
  # shellcheck disable=SC2016 # the inner shell expands $1
  openssl_xargs() { xargs -P4 -n1 sh -c 'openssl dgst -sha256 -sign keys/key1.pem -out "sigs/${1#in/}.sig" "$1"' sh <openssl.list; }
  orvane_list() { tr '\n' '\0' <openssl.list | "$orvane" sign -m material.okm -k 1 -j "$1" -o sigs --null --files-from -; }
  loop_ms=$(measure "$repeat" fresh openssl_loop)
  cp sigs/f000000.sig openssl.sig
  xargs_ms=$(measure "$repeat" fresh openssl_xargs)
  one_ms=$(measure "$repeat" fresh orvane_list 1)
  cmp -s sigs/f000000.sig openssl.sig || { echo "tool_scale: orvane and openssl signed differently" >&2; exit 1; }
  four_ms=$(measure "$repeat" fresh orvane_list 4)
  printf '%6s files: openssl loop %s ms (%s/s), xargs -P4 %s ms (%s/s); orvane -j 1 %s ms (%s x the loop), -j 4 %s ms (%s x xargs -P4)\n' \
    "$openssl_count" "$loop_ms" "$(per_second "$openssl_count" "$loop_ms")" "$xargs_ms" \
    "$(per_second "$openssl_count" "$xargs_ms")" "$one_ms" "$(ratio "$loop_ms" "$one_ms")" "$four_ms" \
    "$(ratio "$xargs_ms" "$four_ms")"

  # One large file; sha256sum is the floor of reading and hashing it.
  rm -rf in sigs list
  head -c $((big_mib * 1024 * 1024)) /dev/urandom >big.bin
  big_orvane() { "$orvane" sign -m material.okm -k 1 -o big.sig big.bin; }
  big_openssl() { openssl dgst -sha256 -sign keys/key1.pem -out big.openssl.sig big.bin; }
  big_sha256sum() { sha256sum big.bin; }
  big_runs=$((repeat < 5 ? 5 : repeat))
  orvane_ms=$(measure "$big_runs" : big_orvane)
  openssl_ms=$(measure "$big_runs" : big_openssl)
  sha_ms=$(measure "$big_runs" : big_sha256sum)
  cmp -s big.sig big.openssl.sig || { echo "tool_scale: the large file signed differently" >&2; exit 1; }
  printf '%s MiB file, medians of %s: orvane sign %s ms, openssl dgst -sign %s ms (orvane/openssl %s), sha256sum %s ms\n' \
    "$big_mib" "$big_runs" "$orvane_ms" "$openssl_ms" "$(ratio "$orvane_ms" "$openssl_ms")" "$sha_ms"
  fresh() { rm -rf sigs && mkdir sigs; }  # each signing run writes a new folder of signatures
  cd /
  rm -rf "$work"
  trap - EXIT
  unset sign_ms
  declare -A sign_ms=()
done
