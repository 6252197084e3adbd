# The Windows window under Wine and Xvfb; sourced by tools/windows.sh after
# tools/lib/wine.sh.
#
#   wine_display               starts Xvfb on a free display and exports DISPLAY
#   wine_window_tests BUILD SIM    the window's test program (with a silent
#                              tarnwick-sim on COM9 for a run to quit), then tarnwick.exe itself
#   wine_window_screenshot BUILD   BUILD/screenshot.png, -about.png and -status.png (Update
#                              without a file), in the language TARNWICK_LANG (zh or en) chooses
#   wine_window_update_tests BUILD PORT   whole runs pressed on the window against
#                              the simulator on the prefix's COM port PORT (COM7)
#
# Windows are found by their caption with xdotool; every wait has a deadline.

WINE_WINDOW_PACKAGES="xvfb xdotool imagemagick"
WINE_WAIT_S=30

wine_display() {
  local fd_file
  [ -n "${WINE_XVFB_PID:-}" ] && return 0
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  WINE_XVFB_PID=$!
  local deadline=$((SECONDS + WINE_WAIT_S))
  until [ -s "$fd_file" ]; do
    [ $SECONDS -lt $deadline ] || { echo "windows: Xvfb did not start" >&2; return 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$fd_file")"
  rm -f "$fd_file"
}

wine_display_stop() {
  [ -n "${WINE_XVFB_PID:-}" ] && kill "$WINE_XVFB_PID" 2>/dev/null
  WINE_XVFB_PID=
}

# Waits for a visible window whose caption starts with $1; prints its id.
wine_wait_window() {
  local deadline=$((SECONDS + WINE_WAIT_S)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "windows: no window \"$1\" within $WINE_WAIT_S s" >&2
  return 1
}

# Waits until process $1 has ended; its exit code, or 124 after the deadline.
wine_wait_exit() {
  local pid=$1 deadline=$((SECONDS + WINE_WAIT_S))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { kill "$pid" 2>/dev/null; return 124; }
    sleep 0.1
  done
  wait "$pid"
}

wine_caption_prefix() {
  local version
  version=$(sed -n 's/^#define TARNWICK_VERSION_SHORT "\(.*\)"$/\1/p' "$1/generated/res/version.h")
  echo "Tarnwick v$version "
}

wine_window_tests() {
  local build=$1 sim=$2 rc=0 pid caption id simpid dev= i
  echo "windows: the Win32 window under Wine (test_win32.exe)"
  # A device that never answers, for a run that waits until it is quit.
  "$sim" --silent >"$build/window-sim.out" 2>"$build/window-sim.err" &
  simpid=$!
  for ((i = 0; i < 100; i++)); do
    dev=$(head -1 "$build/window-sim.out" 2>/dev/null || true)
    [ -n "$dev" ] && break
    sleep 0.1
  done
  if [ -z "$dev" ]; then
    echo "windows: tarnwick-sim did not start" >&2
    kill "$simpid" 2>/dev/null
    return 1
  fi
  wine_com_port 9 "$dev"
  # The whole runs need a device that answers: wine_window_update_tests.
  TW_WINE_SILENT_PORT=COM9 TW_WINE_FIRMWARE=$(winepath -w "$PWD/examples/demo-firmware.hex" 2>/dev/null) \
    wine_run "$build/test_win32.log" "$build/tests/test_win32.exe" --gtest_filter='-Win32UpdateTest.*:Win32StallTest.*' || rc=$?
  kill "$simpid" 2>/dev/null
  wait "$simpid" 2>/dev/null
  wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\TarnwickSim9' /f </dev/null >/dev/null 2>&1
  rm -f "$WINEPREFIX/dosdevices/com9"
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\] [A-Za-z]' "$build/test_win32.log" || true
  # Every test here has what it needs: a skipped one did not test.
  grep -q '^\[  SKIPPED \]' "$build/test_win32.log" && rc=1
  if [ $rc -ne 0 ]; then
    echo "windows: test_win32.exe failed ($rc); its output is in $build/test_win32.log" >&2
    return 1
  fi

  # The program itself: no arguments open the window; Esc ends it with 0.
  caption=$(wine_caption_prefix "$build")
  wine "$build/tarnwick.exe" >"$build/window.log" 2>&1 </dev/null &
  pid=$!
  id=$(wine_wait_window "$caption") || { kill "$pid" 2>/dev/null; return 1; }
  echo "windows: tarnwick.exe opened \"$(xdotool getwindowname "$id")\""
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  # Through the keyboard, to the focused window: a key sent to a window
  # (key --window) whose press ends it leaves its release undelivered, and
  # Wine's later windows in this prefix then took an Esc of their own (the
  # update tests' window ended right after Load).
  xdotool windowfocus --sync "$id" >/dev/null 2>&1 || true
  xdotool key Escape
  rc=0
  wine_wait_exit "$pid" || rc=$?
  if [ $rc -ne 0 ]; then
    echo "windows: tarnwick.exe did not end with 0 on Esc ($rc); see $build/window.log" >&2
    return 1
  fi
  echo "windows: tarnwick.exe ended on Esc"

  # The same file with arguments is the command line: output and exit code.
  rc=0
  # A Windows path: on Windows an argument starting with / is an option.
  wine_run "$build/cli-face.log" "$build/tarnwick.exe" info \
    "$(winepath -w "$build/no-such-firmware.hex" 2>/dev/null)" || rc=$?
  if [ $rc -ne 4 ] || ! cat "$build/cli-face.log"* | grep -q "could not be loaded"; then
    echo "windows: tarnwick.exe info on a missing file: exit $rc (want 4), output:" >&2
    cat "$build/cli-face.log" >&2
    return 1
  fi
  echo "windows: tarnwick.exe with arguments answered on the command line (exit 4 for a missing file)"
}

# wine_window_update_tests BUILD PORT [FILTER [LOG]]: FILTER picks among them
# (default all), LOG is the output (default BUILD/test_win32_update.log).
wine_window_update_tests() {
  local build=$1 port=$2 filter=${3:-Win32UpdateTest.*} log=${4:-$1/test_win32_update.log}
  local firmware rc=0
  firmware=$(winepath -w "$PWD/examples/demo-firmware.hex" 2>/dev/null)
  echo "windows: whole runs on the Win32 window against tarnwick-sim on $port ($filter)"
  TW_WINE_PORT=$port TW_WINE_FIRMWARE=$firmware wine_run "$log" \
    "$build/tests/test_win32.exe" --gtest_filter="$filter" || rc=$?
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\] [A-Za-z]' "$log" || true
  if [ $rc -ne 0 ] || grep -q '^\[  SKIPPED \]' "$log" || ! grep -q '^\[  PASSED  \]' "$log"; then
    echo "windows: the whole runs on the window failed ($rc); see $log" >&2
    return 1
  fi
}

wine_window_screenshot() {
  local build=$1 pid caption id about aboutCaption="About Quillon"
  [ "${TARNWICK_LANG:-}" = zh ] && aboutCaption="关于 Quillon"
  caption=$(wine_caption_prefix "$build")
  wine "$build/tarnwick.exe" >"$build/window.log" 2>&1 </dev/null &
  pid=$!
  id=$(wine_wait_window "$caption") || { kill "$pid" 2>/dev/null; return 1; }
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  sleep 0.5  # let the first paint finish; there is nothing to wait on for it
  import -window "$id" "$build/screenshot.png"
  # The About box from the system menu: a click on the caption's icon opens
  # it, Up picks its last item (Wine's own "About Wine" shares the access key A).
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + 8)) $((Y + 8)) click 1
  sleep 0.5
  xdotool key Up Return
  about=$(wine_wait_window "$aboutCaption") || { kill "$pid" 2>/dev/null; return 1; }
  sleep 0.5
  import -window "$about" "$build/screenshot-about.png"
  # Return, not Esc, which the main window would take for Exit if the box
  # were gone first. Either may be gone already when its key arrives.
  xdotool key --window "$about" Return 2>/dev/null || true
  sleep 0.5
  # Update without a file: the status line in the language in use (the
  # Update button sits at 383,165 of the window), then its box closed.
  local box
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool mousemove $((X + 383)) $((Y + 165)) click 1
  sleep 1
  import -window "$id" "$build/screenshot-status.png"
  box=$(xdotool search --onlyvisible --name '^tarnwick$' 2>/dev/null | head -n1 || true)
  [ -z "$box" ] || xdotool key --window "$box" Return 2>/dev/null || true
  sleep 0.5
  xdotool key --window "$id" Escape 2>/dev/null || true
  wine_wait_exit "$pid" || true
  echo "windows: saved $build/screenshot.png $build/screenshot-about.png $build/screenshot-status.png"
}

# wine_window_states BUILD SIM: a run pressed on the window against the
# simulator on COM7, paced at 9600 baud: BUILD/state-loaded.png (the example
# firmware loaded), state-running.png (8 s into the run: rate and time left on
# the bar) and state-silent.png (the simulator ended: Wine does not see a pty
# hang up, so the window tells a silent device instead of a lost port).
# wine_sim_com N SIM OUT ARGS...: the simulator with ARGS linked into the
# prefix as COM N, its output in OUT.out and OUT.err; its pid in WINE_SIM_PID.
wine_sim_com() {
  local n=$1 sim=$2 out=$3 dev= i
  shift 3
  "$sim" "$@" >"$out.out" 2>"$out.err" &
  WINE_SIM_PID=$!
  for ((i = 0; i < 100; i++)); do
    dev=$(head -1 "$out.out" 2>/dev/null || true)
    [ -n "$dev" ] && break
    sleep 0.1
  done
  [ -n "$dev" ] || { echo "windows: tarnwick-sim did not start" >&2; kill "$WINE_SIM_PID" 2>/dev/null; return 1; }
  wine_com_port "$n" "$dev"
}

wine_window_states() {
  local build=$1 sim=$2 pid id simpid caption firmware
  wine_sim_com 7 "$sim" "$build/states-sim" --baud 9600 || return 1
  simpid=$WINE_SIM_PID
  caption=$(wine_caption_prefix "$build")
  firmware=$(winepath -w "$PWD/examples/demo-firmware.hex" 2>/dev/null)
  wine "$build/tarnwick.exe" "$firmware" >"$build/states.log" 2>&1 </dev/null &
  pid=$!
  if ! id=$(wine_wait_window "$caption"); then
    import -window root "$build/state-no-window.png"
    kill "$pid" "$simpid" 2>/dev/null
    return 1
  fi
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  eval "$(xdotool getwindowgeometry --shell "$id")"
  # COM7 typed into the COM box (at 120,155 of the window): the list may
  # offer other ports first.
  xdotool mousemove $((X + 120)) $((Y + 155)) click 1
  xdotool key End shift+Home BackSpace
  xdotool type --delay 50 COM7
  sleep 1  # the first paint; there is nothing to wait on for it
  import -window "$id" "$build/state-loaded.png"
  # The Update button sits at 383,165 of the window.
  xdotool mousemove $((X + 383)) $((Y + 165)) click 1
  sleep 8
  import -window "$id" "$build/state-running.png"
  kill -TERM "$simpid" 2>/dev/null
  wait "$simpid" 2>/dev/null || true
  sleep 7  # past the 5 s after which the window tells the silence
  import -window "$id" "$build/state-silent.png"
  # Close ends the run; Esc then ends the window.
  xdotool mousemove $((X + 383)) $((Y + 165)) click 1
  sleep 1
  xdotool windowfocus --sync "$id" >/dev/null 2>&1 || true
  xdotool key Escape
  wine_wait_exit "$pid" || true
  rm -f "$WINEPREFIX/dosdevices/com7"
  wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\TarnwickSim7' /f </dev/null >/dev/null 2>&1
  echo "windows: saved $build/state-loaded.png $build/state-running.png $build/state-silent.png"
}

# wine_window_station BUILD SIM: the station's window with four simulators on
# COM11 to COM14 mid-session (a board passed and one failed, both still in
# their fixtures, one being flashed at 4800 baud, one fixture empty),
# maximised: BUILD/station.png. The language is TARNWICK_LANG's.
wine_window_station() {
  local build=$1 sim=$2 pid id n firmware work
  local -a simpids=() opts
  work=$(mktemp -d)
  for n in 11 12 13 14; do
    case $n in
      11) opts=(--swap-after-finish 600000 --swap-stay-ms 600000) ;;
      12) opts=(--fail-erase 12) ;;
      13) opts=(--baud 4800) ;;
      14) opts=(--silent) ;;
    esac
    wine_sim_com "$n" "$sim" "$work/sim$n" "${opts[@]}" || { kill "${simpids[@]}" 2>/dev/null; return 1; }
    simpids+=("$WINE_SIM_PID")
  done
  firmware=$(winepath -w "$PWD/examples/demo-firmware.hex" 2>/dev/null)
  wine "$build/tarnwick.exe" station "$firmware" --port COM11 --port COM12 --port COM13 --port COM14 \
    --window --quiet --log "$(winepath -w "$work/boards.jsonl")" --serial 0x7F00 \
    --serial-state "$(winepath -w "$work/line.serial")" --serial-start 1000 --serial-format dec \
    --serial-bytes 6 >"$build/station.log" 2>&1 </dev/null &
  pid=$!
  if ! id=$(wine_wait_window "Tarnwick "); then
    import -window root "$build/station-no-window.png"
    kill "$pid" "${simpids[@]}" 2>/dev/null
    return 1
  fi
  # Maximised through its system menu (Alt+Space, then Maximise's access key X):
  # Wine draws its windows' frames itself here, and ignores an X resize.
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  xdotool key alt+space
  sleep 0.5
  xdotool key x
  sleep 8  # the slow board well under way; nothing to wait on for a picture
  import -window "$id" "$build/station.png"
  # A board is being flashed: Esc asks, and Y answers Yes.
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  xdotool key Escape
  sleep 1
  xdotool key y
  wine_wait_exit "$pid" || kill "$pid" 2>/dev/null || true
  kill "${simpids[@]}" 2>/dev/null || true
  for n in 11 12 13 14; do
    rm -f "$WINEPREFIX/dosdevices/com$n"
    wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\TarnwickSim$n" /f </dev/null >/dev/null 2>&1
  done
  rm -rf "$work"
  echo "windows: saved $build/station.png"
}
