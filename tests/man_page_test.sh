#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual page documents exactly the commands and options that the tool's help shows.
#
#   man_page_test.sh ORVANE_TOOL MAN_PAGE.scd
#
# From the help: the commands are the first words of the lines of the "commands:" (or "subcommands:")
# section of `orvane --help`; a command's options are the option words of its `--help` usage line(s)
# and the names at the start of the lines of an "options:" section ("-o,--output TEXT" gives both).
# From the man page source: the commands are the "## NAME" sections under "# COMMANDS", a command's
# options the names in the indented "*-x*" lines of its section. -h/--help, which every command has, is
# documented once and left out of both lists.
set -euo pipefail
tool=$1 page=$2

help_commands() {
  "$tool" --help | awk '
    /^[^ \t].*:[ \t]*$/ { section = tolower($0); sub(/:[ \t]*$/, "", section); next }
    /^[^ \t]/ { section = "" }
    (section == "commands" || section == "subcommands") && /^[ \t]+[a-z]/ { print $1 }'
}

# A command with subcommands of its own (jwt sign, jwt verify) has the options of all of them.
help_options() {
  local sub
  {
  for sub in $("$tool" "$1" --help | awk '
      /^[^ \t].*:[ \t]*$/ { section = tolower($0); sub(/:[ \t]*$/, "", section); next }
      /^[^ \t]/ { section = "" }
      (section == "commands" || section == "subcommands") && /^[ \t]+[a-z]/ { print $1 }'); do
    command_options "$1" "$sub"
  done
  command_options "$1"
  } | sort -u
}

command_options() {
  "$tool" "$@" --help | awk '
    tolower($1) == "usage:" {
      for (i = 2; i <= NF; i++) { word = $i; gsub(/[][|()]/, "", word); if (word ~ /^--?[A-Za-z]/) print word }
    }
    /^[^ \t].*:[ \t]*$/ { section = tolower($0); sub(/:[ \t]*$/, "", section); next }
    /^[^ \t]/ { section = "" }
    section == "options" && /^[ \t]+-/ {
      n = split($1, names, ","); for (i = 1; i <= n; i++) if (names[i] ~ /^--?[A-Za-z]/) print names[i]
    }' | grep -vxE -- '-h|--help' | sort -u
}

man_commands() {
  awk '/^# / { in_commands = ($0 == "# COMMANDS") } in_commands && /^## / { print $2 }' "$page"
}

man_options() {
  awk -v command="$1" '
    /^# / { in_commands = ($0 == "# COMMANDS"); here = 0 }
    in_commands && /^## / { here = ($2 == command); next }
    here && /^\t+\*-/ {
      line = $0
      while (match(line, /\*--?[A-Za-z][A-Za-z0-9-]*\*/)) {
        print substr(line, RSTART + 1, RLENGTH - 2); line = substr(line, RSTART + RLENGTH)
      }
    }' "$page" | grep -vxE -- '-h|--help' | sort -u
}

failed=0
differ() {  # what, help list, man list
  if [[ "$2" != "$3" ]]; then
    echo "$1 differ between the help and $page:"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed -n 's/^</  help only:/p; s/^>/  man page only:/p' || true
    failed=1
  fi
}

commands=$(help_commands | sort)
[[ -n $commands ]] || { echo "no commands found in 'orvane --help'"; exit 1; }
differ "the commands" "$commands" "$(man_commands | sort)"
for command in $commands; do
  differ "the options of '$command'" "$(help_options "$command")" "$(man_options "$command")"
done
((failed == 0)) && echo "man page: $(wc -w <<<"$commands") commands, their options as in the help"
exit "$failed"
