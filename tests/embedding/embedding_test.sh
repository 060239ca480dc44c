#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds a small host against the library configured with ORVANE_KEY_MATERIAL_FILE, checks that it
# signs with the embedded keys, then that a damaged file fails the build with the parser's message
# and a missing one the configure step.
#
#   embedding_test.sh TOOL SOURCE_DIR WORK_DIR CXX_COMPILER GENERATOR
set -euo pipefail
tool=$1 source=$2 work=$3 cxx=$4 generator=$5
data=$source/tests/data

mkdir -p "$work"
cd "$work"
# The build directory is kept between runs, so that only the embedded source is rebuilt.
rm -f material.okm damaged.okm host.sig expected.sig ./*.log
"$tool" wrap --key1 "$data/test_only_rsa2048_key1.pem" --key2 "$data/test_only_rsa2048_key2.pem" \
  -o material.okm >/dev/null

configure() {
  cmake -S "$source/tests/embedding" -B build -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SOURCE_DIR="$source" -DORVANE_KEY_MATERIAL_FILE="$work/$1" \
    >configure.log 2>&1 || { cat configure.log; exit 1; }
}

configure material.okm
cmake --build build >build.log 2>&1 || { cat build.log; exit 1; }

printf 'signed by the embedded key 1\n' >data.txt
build/host lazy data.txt host.sig >host.log || { cat host.log; exit 1; }
openssl dgst -sha256 -sign "$data/test_only_rsa2048_key1.pem" -out expected.sig data.txt
cmp host.sig expected.sig || { echo "the embedded key 1 signs differently from the key it wraps"; exit 1; }
build/host early >host.log || { cat host.log; exit 1; }

# One changed byte: the digest no longer matches, and the build must stop with the parser's message.
cp material.okm damaged.okm
printf '\377' | dd of=damaged.okm bs=1 seek=500 conv=notrunc 2>/dev/null
configure damaged.okm
if cmake --build build >damaged.log 2>&1; then
  echo "a damaged key material file was embedded"
  exit 1
fi
grep -q "ORVANE_KEY_MATERIAL_FILE: $work/damaged.okm: damaged" damaged.log ||
  { echo "the failed build does not show the parser's message:"; cat damaged.log; exit 1; }

# A file that does not exist stops the configure step, before anything is built.
if cmake -S "$source/tests/embedding" -B build -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DORVANE_SOURCE_DIR="$source" -DORVANE_KEY_MATERIAL_FILE="$work/missing.okm" >missing.log 2>&1; then
  echo "configuring with a missing key material file succeeded"
  exit 1
fi
grep -q "ORVANE_KEY_MATERIAL_FILE: cannot open '$work/missing.okm': No such file or directory" missing.log ||
  { echo "the failed configure step does not name the missing file:"; cat missing.log; exit 1; }
echo "embedding: host signs with the embedded keys; a damaged file fails the build; a missing one the configure step"
