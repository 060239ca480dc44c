#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages are named twice outside deps/: in the one install line of the README's set-up
# (the build and test lists) and in the Requirements table of doc/building.md (every list). Both must
# say what deps/ says.
# Usage: readme_packages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: readme_packages_test.sh SOURCE_DIR}
readme=$source_dir/README.md
building=$source_dir/doc/building.md

packages_of() { sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$@" | tr -s ' \n' '\n' | sort; }
status=0

readme_text=$(<"$readme")
building_text=$(<"$building")
install_line=$(grep -m1 '^sudo apt-get update && sudo apt-get install --no-install-recommends ' <<<"$readme_text" || true)
if [[ -z $install_line ]]; then
  echo "README: no install line (sudo apt-get update && sudo apt-get install --no-install-recommends ...)"
  status=1
else
  listed=$(sed 's/.*--no-install-recommends //' <<<"$install_line" | tr -s ' ' '\n' | sort)
  wanted=$(packages_of "$source_dir/deps/build.txt" "$source_dir/deps/test.txt")
  if [[ $listed != "$wanted" ]]; then
    echo "README: the install line differs from deps/build.txt and deps/test.txt:"
    diff <(echo "$wanted") <(echo "$listed") || true
    status=1
  fi
fi

for list in "$source_dir"/deps/*.txt; do
  name=deps/$(basename "$list")
  row=$(grep -m1 "^| \`$name\` |" <<<"$building_text" || true)
  if [[ -z $row ]]; then
    echo "doc/building.md: no Requirements row for $name"
    status=1
    continue
  fi
  listed=$(awk -F'|' '{ print $4 }' <<<"$row" | tr -d '`' | tr -s ' ' '\n' | sed '/^$/d' | sort)
  if [[ $listed != "$(packages_of "$list")" ]]; then
    echo "doc/building.md: the Requirements row of $name differs from the list:"
    diff <(packages_of "$list") <(echo "$listed") || true
    status=1
  fi
done
exit $status
