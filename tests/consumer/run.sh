#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Orvane build in BUILD_DIR into a temporary prefix, then builds the host project here
# against it twice, once through find_package and once through pkg-config, and runs both hosts with
# key material that the installed tool wraps from the test-only keys. For a shared build it also checks
# that the library exports only its own API.
set -euo pipefail
build_dir=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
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

echo "consumer: find_package(Orvane)"
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/orvane_consumer" "$material" >/dev/null
"$work/cmake/orvane_consumer_c" "$material" >/dev/null

echo "consumer: pkg-config orvane"
mkdir "$work/pkg-config"
flags=--static
[[ $shared == yes ]] && flags=
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$here" OUT="$work/pkg-config" PKG_CONFIG_FLAGS="$flags"
LD_LIBRARY_PATH="$libdir" "$work/pkg-config/orvane_consumer" "$material" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/pkg-config/orvane_consumer_c" "$material" >/dev/null
echo "consumer: both host builds sign and verify"
