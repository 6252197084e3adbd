#!/usr/bin/env bash
# What help2man reads for the manual page: the program's own help and, for
# tarnwick, the help of each command, so the page lists every flag.
# Usage: tools/help_for_man.sh PROGRAM --help|--version
set -euo pipefail
prog=$1
shift
if [ "${1:-}" != --help ]; then
  exec "$prog" "$@"
fi
"$prog" --help
case "$(basename "$prog")" in
  tarnwick)
    for cmd in $("$prog" --help | sed -n '/^Subcommands:/,$s/^  \([a-z]\+\) .*/\1/p'); do
      echo
      echo "Command $cmd:"
      # its summary and usage indented, so they stay under the heading
      "$prog" "$cmd" --help | sed -e '1,2s/^/  /' -e '/^Options:/d' -e '/^Positionals:/d'
    done ;;
esac
