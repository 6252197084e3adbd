#!/usr/bin/env bash
# The bash completion against the built programs: commands, flags read from
# their --help, the lists' values, and the ports `tarnwick ports` gives,
# a simulator's registered port among them.
# Usage: completion_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
src=$2
export PATH=$build:$PATH
export XDG_RUNTIME_DIR=$(mktemp -d)
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"' EXIT

. /usr/share/bash-completion/bash_completion || { echo "no bash-completion"; exit 1; }
. "$src/src/res/tarnwick.bash-completion"

tarnwick-sim >"$XDG_RUNTIME_DIR/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -s "$XDG_RUNTIME_DIR/sim.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$XDG_RUNTIME_DIR/sim.out")
[ -n "$port" ] || { echo "FAIL: the simulator gave no port"; exit 1; }

failed=0
# complete LINE: what the completion offers for the last word of LINE
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tarnwick "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
  local line=$1 want got
  want=$(printf '%s\n' "${@:2}" | sort)
  got=$(complete_line "$line")
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' offered [$(echo $got)], wanted [$(echo $want)]"
    failed=1
  fi
}
# offers LINE WORD: WORD is among what is offered
offers() {
  complete_line "$1" | grep -qxF -- "$2" || { echo "FAIL: '$1' does not offer $2"; failed=1; }
}

expect "tarnwick fl" flash
expect "tarnwick --ver" --version
expect "tarnwick flash --p" --parity --port
expect "tarnwick flash fw.hex --parity " none odd even
expect "tarnwick flash fw.hex --stop-bits 1" 1 1.5
expect "tarnwick flash fw.hex --baud 11" 115200
expect "tarnwick info --se" --sector-size
expect "tarnwick-sim --fail-" --fail-erase --fail-program
offers "tarnwick flash fw.hex --port " "$port"
offers "tarnwick flash --" --erase-all
offers "tarnwick station --" --gone-after
expect "tarnwick station fw.hex --gone-after "
expect "tarnwick station fw.hex --serial-format " le be dec hex
expect "tarnwick flash fw.hex --serial-step "
offers "tarnwick station --" --serial-state
offers "tarnwick flash --" --config
offers "tarnwick flash --" --dry-run
offers "tarnwick flash --" --expect-crc32
offers "tarnwick flash --" --allow-no-eof
offers "tarnwick station --" --binary
offers "tarnwick station --" --window
expect "tarnwick flash --wi"
expect "tarnwick info fw.txt --bi" --binary
exit $failed
