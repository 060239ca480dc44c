#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# No binary we build may search the current directory for its libraries: every RUNPATH and RPATH entry
# must be an absolute folder or start with $ORIGIN. An empty entry (as in "dir:" or ":::") and a
# relative one both name a folder relative to wherever the program is run.
#   runpath_test.sh BINARY...
set -euo pipefail
status=0
for binary in "$@"; do
  dynamic=$(readelf -d "$binary")
  while IFS= read -r path; do
    IFS=: read -r -a entries <<<"$path:"   # the extra ":" keeps a trailing empty entry
    for entry in "${entries[@]}"; do
      if [[ $entry != /* && $entry != '$ORIGIN'* ]]; then
        echo "$binary: search path [$path] has the entry '$entry', relative to the current directory"
        status=1
        break
      fi
    done
  done < <(sed -n 's/.*Library r\(un\)\{0,1\}path: \[\(.*\)\]$/\2/p' <<<"$dynamic")
done
[[ $status -eq 0 ]] && echo "runpath: $# binaries, no search path relative to the current directory"
exit $status
