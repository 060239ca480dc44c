#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual page renders on an 80-column terminal without a troff warning: a word too long for a line
# ("can't break line") or any other fault of the page source shows up in every `man orvane`.
#
#   man_page_render_test.sh SCDOC MAN_PAGE.scd
set -euo pipefail
scdoc=$1 page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$scdoc" <"$page" >"$work/orvane.1"
# man-db formats for an 80-column terminal with a line length of 78 ens; -ww turns on every warning.
groff -man -Tutf8 -ww -rLL=78n -z "$work/orvane.1" 2>"$work/warnings"
if [[ -s $work/warnings ]]; then
  echo "troff warns about $page at 80 columns (line numbers are of its troff output, scdoc <$page):"
  cat "$work/warnings"
  exit 1
fi
echo "man page: renders at 80 columns without a warning"
