#!/usr/bin/env bash
# Opens the window under Xvfb and saves screenshots of it, for a human look.
# Usage: tools/screenshot.sh [--states|--station] [OUT_DIR]   (default: $BUILD_DIR, or build/)
# Writes OUT_DIR/screenshot.png (the main window) and OUT_DIR/screenshot-about.png
# (the About box, opened from the window's context menu). With --states, a run
# against tarnwick-sim instead: OUT_DIR/state-loaded.png (the example firmware
# loaded), state-running.png (mid-run: rate and time left on the bar) and
# state-port-lost.png (the simulator ended under the run). With --station, the
# station's window with four simulated fixtures mid-session (one board passed,
# one failed, one being flashed, one port waiting), enlarged to 960x720:
# OUT_DIR/station.png. The language is
# TARNWICK_LANG's (zh or en). Uses the window's build in $BUILD_DIR (tools/setup.sh
# makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
states=0
station=0
if [ "${1:-}" = --states ]; then
  states=1
  shift
elif [ "${1:-}" = --station ]; then
  station=1
  shift
fi
OUT_DIR=$(realpath -m "${1:-$BUILD_DIR}")
BIN=$(realpath "$BUILD_DIR/tarnwick")
# The caption starts with the version the build was configured with.
VERSION=$(sed -n 's/^#define TARNWICK_VERSION_SHORT "\(.*\)"$/\1/p' "$BUILD_DIR/generated/res/version.h")
[ -n "$VERSION" ] || { echo "screenshot: no version in $BUILD_DIR/generated/res/version.h" >&2; exit 1; }
mkdir -p "$OUT_DIR"

if [ -z "${TW_IN_XVFB:-}" ]; then
  . tools/lib/packages.sh
  # xvfb-run needs xauth; xwininfo and xprop are in x11-utils, import in imagemagick.
  need_packages xvfb xauth x11-utils xdotool imagemagick
  export TW_IN_XVFB=1 BUILD_DIR
  if [ "$states" = 1 ]; then set -- --states "$OUT_DIR"
  elif [ "$station" = 1 ]; then set -- --station "$OUT_DIR"
  else set -- "$OUT_DIR"; fi
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$@"
fi

# Waits until a top-level window whose name contains $1 is mapped; prints its id.
wait_window() {
  local deadline=$((SECONDS + 20)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$1" | awk '{print $1}' | head -n1 || true)
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "screenshot: no window \"$1\" within 20 s" >&2
  return 1
}

unset QT_QPA_PLATFORM

# Starts tarnwick-sim with its options into $work; prints its device.
start_sim() {
  local n=$1
  shift
  "$(realpath "$BUILD_DIR/tarnwick-sim")" "$@" >"$work/sim$n.out" 2>"$work/sim$n.err" &
  simpids+=($!)
  local deadline=$((SECONDS + 20))
  until [ -s "$work/sim$n.out" ]; do
    [ $SECONDS -lt $deadline ] || { echo "screenshot: tarnwick-sim did not start" >&2; exit 1; }
    sleep 0.1
  done
  head -n1 "$work/sim$n.out"
}

if [ "$station" = 1 ]; then
  work=$(mktemp -d)
  export XDG_RUNTIME_DIR=$work/rt XDG_CONFIG_HOME=$work/config
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  simpids=()
  trap 'kill "${simpids[@]}" "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
  # Boards that stay in their fixtures after their end, so both results stay shown;
  # a line paced at 4800 baud, still being flashed; a fixture with no board.
  passes=$(start_sim 0 --swap-after-finish 600000 --swap-stay-ms 600000)
  fails=$(start_sim 1 --fail-erase 12)
  slow=$(start_sim 2 --baud 4800)
  empty=$(start_sim 3 --silent)
  "$BIN" station examples/demo-firmware.hex --port "$passes" --port "$fails" --port "$slow" \
    --port "$empty" --window --log "$work/boards.jsonl" --serial 0x7F00 --serial-state "$work/line.serial" \
    --serial-start 1000 --serial-format dec --serial-bytes 6 --quiet &
  pid=$!
  main=$(wait_window "Tarnwick ")
  xdotool windowmove "$main" 0 0 windowsize "$main" 960 720
  sleep 8  # the slow board well under way; nothing to wait on for a picture
  import -window "$main" "$OUT_DIR/station.png"
  xdotool key --window "$main" Escape
  deadline=$((SECONDS + 10))
  # A board is being flashed: the question comes, and Yes (Alt+Y) ends the station.
  sleep 1
  xdotool key alt+y || true
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  echo "saved $OUT_DIR/station.png"
  exit 0
fi

if [ "$states" = 1 ]; then
  # The simulator's port is the only one listed, and no remembered setting of
  # the user's chooses another.
  work=$(mktemp -d)
  export XDG_RUNTIME_DIR=$work/rt XDG_CONFIG_HOME=$work/config
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  # A line paced at 9600 baud: the run lasts long enough to be seen under way.
  "$(realpath "$BUILD_DIR/tarnwick-sim")" --baud 9600 >"$work/sim.out" 2>"$work/sim.err" &
  simpid=$!
  trap 'kill "$simpid" "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
  deadline=$((SECONDS + 20))
  until [ -s "$work/sim.out" ]; do
    [ $SECONDS -lt $deadline ] || { echo "screenshot: tarnwick-sim did not start" >&2; exit 1; }
    sleep 0.1
  done
  "$BIN" examples/demo-firmware.hex &
  pid=$!
  main=$(wait_window "Tarnwick v$VERSION ")
  sleep 1  # the first paint; there is nothing to wait on for it
  import -window "$main" "$OUT_DIR/state-loaded.png"
  # Update has the focus (first in the tab order): Space presses it.
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  xdotool key --window "$main" space
  sleep 8
  import -window "$main" "$OUT_DIR/state-running.png"
  kill -TERM "$simpid"
  wait "$simpid" 2>/dev/null || true
  sleep 1
  import -window "$main" "$OUT_DIR/state-port-lost.png"
  xdotool key --window "$main" Escape
  deadline=$((SECONDS + 10))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  echo "saved $OUT_DIR/state-loaded.png $OUT_DIR/state-running.png $OUT_DIR/state-port-lost.png"
  exit 0
fi

"$BIN" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

main=$(wait_window "Tarnwick v$VERSION ")
import -window "$main" "$OUT_DIR/screenshot.png"
echo "caption: $(xprop -id "$main" _NET_WM_NAME WM_NAME | head -n1 | cut -d= -f2-)"

# Right click on the window's background (the gap between the progress bar and
# the chip-info line), then the menu's access key A.
eval "$(xwininfo -id "$main" | awk '/Absolute upper-left X/{print "wx="$NF} /Absolute upper-left Y/{print "wy="$NF} /Width/{print "ww="$NF} /Height/{print "wh="$NF}')"
xdotool mousemove $((wx + ww / 2)) $((wy + wh * 30 / 100)) click 3
# The access key goes to the menu once it is up; until then the window ignores it.
deadline=$((SECONDS + 20))
# Its caption is in the language the window runs in (TARNWICK_LANG, the locale).
about_title="关于 Quillon"
until xwininfo -root -tree | grep -qE '"(关于 Quillon|About Quillon)"'; do
  [ $SECONDS -lt $deadline ] || { echo "screenshot: the About box did not open" >&2; exit 1; }
  xdotool key a
  sleep 0.2
done
xwininfo -root -tree | grep -qF '"About Quillon"' && about_title="About Quillon"
about=$(wait_window "$about_title")
import -window "$about" "$OUT_DIR/screenshot-about.png"

# Esc ends the About box, then the window; the program must end by itself.
xdotool key Escape
deadline=$((SECONDS + 10))
while xwininfo -id "$about" 2>/dev/null | grep -q IsViewable && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
xdotool key Escape
while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "screenshot: the window did not end on Esc" >&2
  exit 1
fi
trap - EXIT
echo "saved $OUT_DIR/screenshot.png $OUT_DIR/screenshot-about.png"
