#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds a small host and the embedding example against the library configured with
# ORVANE_KEY_MATERIAL_FILE, checks that both sign with the embedded keys, then that a damaged file and a passphrase-protected (version-2) file
# fail the build with the parser's message and a missing one the configure step.
#
#   embedding_test.sh TOOL SOURCE_DIR WORK_DIR CXX_COMPILER GENERATOR
set -euo pipefail
tool=$1 source=$2 work=$3 cxx=$4 generator=$5
data=$source/tests/data

mkdir -p "$work"
cd "$work"
# The build directory is kept between runs, so that only the embedded source is rebuilt.
rm -f material.okm damaged.okm protected.okm passphrase.txt host.sig example.sig expected.sig ./*.log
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
build/example/sign_embedded 1 data.txt example.sig >example.log 2>&1 || { cat example.log; exit 1; }
cmp example.sig expected.sig || { echo "the embedding example signs differently from the key it wraps"; exit 1; }
build/host early >host.log || { cat host.log; exit 1; }

# One changed byte: the digest no longer matches, and the build must stop with the parser's message.
cp material.okm damaged.okm
byte=$(od -An -tu1 -j500 -N1 damaged.okm)
printf "$(printf '\\%03o' $((255 - byte)))" | dd of=damaged.okm bs=1 seek=500 conv=notrunc 2>/dev/null
configure damaged.okm
if cmake --build build >damaged.log 2>&1; then
  echo "a damaged key material file was embedded"
  exit 1
fi
grep -q "ORVANE_KEY_MATERIAL_FILE: $work/damaged.okm: damaged" damaged.log ||
  { echo "the failed build does not show the parser's message:"; cat damaged.log; exit 1; }

# A version-2 file: refused with the reason, before anything is derived.
printf 'embedding test passphrase\n' >passphrase.txt
cp material.okm protected.okm
"$tool" passwd -m protected.okm --new-passphrase-file passphrase.txt >/dev/null
configure protected.okm
if cmake --build build >protected.log 2>&1; then
  echo "a passphrase-protected key material file was embedded"
  exit 1
fi
grep -q "ORVANE_KEY_MATERIAL_FILE: $work/protected.okm: needs a passphrase" protected.log &&
  grep -q "Only version-1 files can be built in" protected.log ||
  { echo "the failed build does not say why a version-2 file cannot be embedded:"; cat protected.log; exit 1; }

# A file that does not exist stops the configure step, before anything is built.
if cmake -S "$source/tests/embedding" -B build -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DORVANE_SOURCE_DIR="$source" -DORVANE_KEY_MATERIAL_FILE="$work/missing.okm" >missing.log 2>&1; then
  echo "configuring with a missing key material file succeeded"
  exit 1
fi
grep -q "ORVANE_KEY_MATERIAL_FILE: cannot open '$work/missing.okm': No such file or directory" missing.log ||
  { echo "the failed configure step does not name the missing file:"; cat missing.log; exit 1; }
echo "embedding: host and example sign with the embedded keys; a damaged and a version-2 file fail the build; a missing one the configure step"
