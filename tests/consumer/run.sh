#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Orvane build in BUILD_DIR into a temporary prefix, then builds the C++ host project here
# and the C example (examples/c) against it twice, once through find_package and once through
# pkg-config, and runs them with key material that the installed tool wraps from the test-only keys;
# the example's signature must be the one openssl makes with the same key. For a shared build it also
# checks that the library exports only its own API.
set -euo pipefail
build_dir=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
example=$here/../../examples/c
keys=("$here/../data/test_only_rsa2048_key1.pem" "$here/../data/test_only_rsa2048_key2.pem")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'liborvane.*' -print -quit)")
shared=no
[[ -e "$libdir/liborvane.so" ]] && shared=yes
echo "consumer: installed into a temporary prefix (shared library: $shared)"

if [[ $shared == yes ]]; then
  # Each tool's output is read whole before it is searched: `grep -q` stops at the first match, and
  # under pipefail the writer's SIGPIPE would then fail the check.
  symbols=$(nm -D --defined-only "$libdir/liborvane.so")
  exported=$(c++filt <<<"$symbols" | awk '{ $1 = ""; $2 = ""; print }')
  leaked=$(grep -Ev '^ +(Orvane::|orvane_|ORVANE_|(typeinfo|typeinfo name|vtable) for Orvane::)' <<<"$exported" || true)
  if [[ -n $leaked ]]; then
    echo "consumer: liborvane.so exports more than its API:" >&2
    echo "$leaked" >&2
    exit 1
  fi
  # The type_info and vtable of every exception type, so that hosts catch them as the library's types.
  for type in ArgumentException CryptographicException KeyMaterialError; do
    for symbol in "_ZTIN6Orvane${#type}${type}E" "_ZTVN6Orvane${#type}${type}E"; do
      if ! grep -Eq " $symbol(@|\$)" <<<"$symbols"; then
        echo "consumer: liborvane.so does not export $symbol ($(c++filt "$symbol"))" >&2
        exit 1
      fi
    done
  done
  dynamic=$(readelf -d "$libdir/liborvane.so")
  grep -q 'SONAME.*\[liborvane\.so\.1\]' <<<"$dynamic"
fi

# The installed tool runs from the prefix as it is (no library path for a shared build).
material="$work/material.okm"
"$prefix/bin/orvane" wrap --key1 "${keys[0]}" --key2 "${keys[1]}" -o "$material" >/dev/null
printf 'signed by the C example\n' >"$work/data.txt"
openssl dgst -sha256 -sign "${keys[1]}" -out "$work/expected.sig" "$work/data.txt"

# The C example signs with key 2; its signature must be openssl's with the key it wraps.
run_example() {  # the example's binary, then its environment
  local binary=$1
  shift
  rm -f "$work/example.sig"
  env "$@" "$binary" "$material" 2 "$work/data.txt" "$work/example.sig" >/dev/null 2>"$work/example.log" ||
    { cat "$work/example.log" >&2; exit 1; }
  cmp -s "$work/example.sig" "$work/expected.sig" ||
    { echo "consumer: $binary: the signature differs from openssl's with the same key" >&2; exit 1; }
}

echo "consumer: find_package(Orvane)"
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/orvane_consumer" "$material" >/dev/null
cmake -S "$example" -B "$work/cmake-c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-c" >/dev/null
run_example "$work/cmake-c/sign_file"

echo "consumer: pkg-config orvane"
mkdir "$work/pkg-config"
flags=--static
[[ $shared == yes ]] && flags=
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$here" OUT="$work/pkg-config" PKG_CONFIG_FLAGS="$flags"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$example" OUT="$work/pkg-config" PKG_CONFIG_FLAGS="$flags"
LD_LIBRARY_PATH="$libdir" "$work/pkg-config/orvane_consumer" "$material" >/dev/null
run_example "$work/pkg-config/sign_file" LD_LIBRARY_PATH="$libdir"
echo "consumer: both host builds sign and verify; the C example's signatures are openssl's"
