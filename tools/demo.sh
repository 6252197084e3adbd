#!/usr/bin/env bash
# The tool's main job on any machine, without hardware: installs what is
# missing, builds, starts the simulated boot loader (tarnwick-sim), flashes the
# sample firmware into it with the progress bar and checks the device's flash.
# Usage: tools/demo.sh            the command line (no display needed)
#        tools/demo.sh --window   the window instead, with the simulator in its port list
set -euo pipefail
cd "$(dirname "$0")/.."

mode=flash
case "${1:-}" in
  "") ;;
  --window) mode=window ;;
  -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "demo: unknown option $1 (tools/demo.sh [--window])" >&2; exit 2 ;;
esac

export BUILD_DIR=${BUILD_DIR:-build}
tools/setup.sh
BIN=$BUILD_DIR
FIRMWARE=examples/demo-firmware.hex
FLASH_SIZE=65536

if [ "$mode" = window ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display here (DISPLAY and WAYLAND_DISPLAY are not set), so no window." >&2
  echo "      The same job from the command line:" >&2
  echo "        tools/demo.sh" >&2
  echo "      or, with a device of your own:" >&2
  echo "        $BIN/tarnwick flash $FIRMWARE --port /dev/ttyUSB0" >&2
  exit 1
fi

work=$(mktemp -d)
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

# The simulator paces the line at 115200 baud (so the progress can be seen),
# charges device time for erase and programming, and writes its flash on exit.
"$BIN/tarnwick-sim" --baud 115200 --flash "$FLASH_SIZE" --sector 1024 \
  --flash-out "$work/flash.bin" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=
deadline=$((SECONDS + 10))
while [ -z "$port" ]; do
  port=$(head -n1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    echo "demo: tarnwick-sim did not start:" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.05
done
echo "== tarnwick-sim: a simulated boot loader on $port (64 KiB flash, 1 KiB sectors, 115200 baud)"

# Whether the simulated flash now holds the image: the image's bytes, then
# nothing but erased flash (0xFF).
check_flash() {
  "$BIN/tarnwick" info "$FIRMWARE" --flash-size "$FLASH_SIZE" --image-out "$work/image.bin"
  local len rest
  len=$(stat -c %s "$work/image.bin")
  rest=$(tail -c +$((len + 1)) "$work/flash.bin" | tr -d '\377' | wc -c)
  if cmp -s -n "$len" "$work/image.bin" "$work/flash.bin" && [ "$rest" -eq 0 ]; then
    echo "== the simulated flash holds the image: $len bytes equal, the rest erased (0xFF)"
    return 0
  fi
  echo "== the simulated flash differs from the image" >&2
  cmp -n "$len" "$work/image.bin" "$work/flash.bin" >&2 || true
  return 1
}

if [ "$mode" = window ]; then
  echo "== the window: Load $FIRMWARE, choose $port in the COM list (it is there), press Update."
  echo "   Closing the window stops the simulator."
  "$BIN/tarnwick"
  stop_sim
  if [ "$(tr -d '\377' <"$work/flash.bin" | wc -c)" -eq 0 ]; then
    echo "== the simulated flash is still erased: nothing was flashed"
    exit 0
  fi
  check_flash
fi

echo "== $BIN/tarnwick flash $FIRMWARE --port $port"
rc=0
"$BIN/tarnwick" flash "$FIRMWARE" --port "$port" || rc=$?
echo "== exit code $rc ($([ $rc -eq 0 ] && echo updated || echo "see tarnwick flash --help"))"
stop_sim
echo "== $BIN/tarnwick info $FIRMWARE --flash-size $FLASH_SIZE"
check_flash
exit "$rc"
