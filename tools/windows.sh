#!/usr/bin/env bash
# Cross-builds the Windows program and the tests that need no pseudo-terminal
# with MinGW-w64 into $BUILD_DIR (default build-win64/): tarnwick.exe, one
# file, and build-win64/tests/test_*.exe. Debian 12; as root it installs what
# is missing, otherwise it says what to install.
#
#   tools/windows.sh [--test] [--screenshot] [extra cmake options]
#
# --test then runs them under Wine, in a Wine prefix of its own under
# $BUILD_DIR/wine: the test programs, and tarnwick.exe against the Linux
# tarnwick-sim, whose pseudo-terminal is linked into the prefix as COM7
# (a whole update, the device-error, overflow and silent-device exits, and
# ports that cannot be opened). The simulator is built for Linux into
# $BUILD_DIR/host unless $TARNWICK_SIM names one; and the Win32 window under
# Wine and Xvfb: its test program, the program opening and closing, and whole
# runs pressed on the window against the simulator. A few minutes.
#
#   tools/windows.sh --screenshot   saves build-win64/screenshot.png (and
#                                   -about.png) of the window in Wine, and
#                                   state-*.png of a run against the simulator,
#                                   and station.png: the station's window with
#                                   four simulators mid-session
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh

run_tests=0
screenshot=0
while [ $# -gt 0 ]; do
  case "$1" in
    --test) run_tests=1 ;;
    --screenshot) screenshot=1 ;;
    *) break ;;
  esac
  shift
done

BUILD_DIR=${BUILD_DIR:-build-win64}
# The cross compiler, GoogleTest's sources (built for Windows here), and the
# header-only libraries the build machine lends the cross build.
need_packages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest \
  libcli11-dev nlohmann-json3-dev
# Wine runs the result, g++ builds the simulator for Linux; the window needs a
# display and a CJK font for the dialogs' 宋体.
if [ "$run_tests" = 1 ] || [ "$screenshot" = 1 ]; then
  need_packages wine wine64 g++ fonts-wine fontconfig fonts-wqy-microhei \
    $(. tools/lib/wine_window.sh; echo "$WINE_WINDOW_PACKAGES")
fi

mkdir -p "$BUILD_DIR"
if ! cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_GUI=win32 -DTARNWICK_TESTS=ON "$@" \
     >"$BUILD_DIR/configure.log" 2>&1; then
  cat "$BUILD_DIR/configure.log" >&2
  echo "windows: configuring $BUILD_DIR failed (the log above is in $BUILD_DIR/configure.log)" >&2
  exit 1
fi
cmake --build "$BUILD_DIR" -j2
echo "windows: built $BUILD_DIR/tarnwick.exe and $(ls "$BUILD_DIR"/tests/test_*.exe 2>/dev/null | wc -l) test programs"
# One file to copy: nothing but Windows' own DLLs may be named.
dlls=$(x86_64-w64-mingw32-objdump -p "$BUILD_DIR/tarnwick.exe" | sed -n 's/^\s*DLL Name: //p' |
       grep -viE '^(kernel32|advapi32|shell32|user32|gdi32|comctl32|comdlg32|setupapi|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' || true)
if [ -n "$dlls" ]; then
  echo "windows: tarnwick.exe needs DLLs that Windows does not have: $dlls" >&2
  exit 1
fi
[ "$run_tests" = 1 ] || [ "$screenshot" = 1 ] || exit 0

# ------------------------------------------------------------------ under Wine
. tools/lib/wine.sh
. tools/lib/wine_window.sh
root=$PWD
build=$root/$BUILD_DIR
exe=$build/tarnwick.exe

sim=${TARNWICK_SIM:-}
if [ -z "$sim" ]; then
  echo "windows: building tarnwick-sim for Linux into $BUILD_DIR/host" >&2
  cmake -S . -B "$BUILD_DIR/host" -DTARNWICK_GUI=off -DTARNWICK_TESTS=OFF \
    >"$BUILD_DIR/host-configure.log" 2>&1 ||
    { cat "$BUILD_DIR/host-configure.log" >&2; exit 1; }
  cmake --build "$BUILD_DIR/host" --target tarnwick-sim -j2 >"$BUILD_DIR/host-build.log" 2>&1 ||
    { tail -30 "$BUILD_DIR/host-build.log" >&2; exit 1; }
  sim=$build/host/tarnwick-sim
fi

work=$build/wine-run
rm -rf "$work"
mkdir -p "$work"
# The simulator registers its port for Linux's port list; keep it out of the user's.
export XDG_RUNTIME_DIR=$work/rt
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The display first: Wine's desktop process keeps the display it started with.
wine_display
wine_start "$build/wine"
# (--screenshot alone ends before the simulator's helpers are defined.)
trap 'declare -F sim_stop >/dev/null && sim_stop; declare -F sim8_stop >/dev/null && sim8_stop; wine_stop; wine_display_stop; trap - EXIT' EXIT
trap 'exit 130' INT TERM
wine_cjk_fonts

if [ "$screenshot" = 1 ]; then
  wine_window_screenshot "$build"
  wine_window_states "$build" "$sim"
  wine_window_station "$build" "$sim"
  [ "$run_tests" = 1 ] || exit 0
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "  ok    $1"; }
fail() {
  failed=$((failed + 1))
  echo "  FAIL  $1" >&2
  shift
  for f in "$@"; do [ -f "$f" ] && sed 's/^/        /' "$f" >&2; done
  return 0
}

echo "== Windows test programs under Wine"
for t in "$build"/tests/test_*.exe; do
  name=$(basename "$t" .exe)
  [ "$name" = test_win32 ] && continue  # the window's: below
  rc=0
  wine_run "$work/$name.out" "$t" || rc=$?
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$work/$name.out" | tail -1)
  if [ "$rc" -eq 0 ] && [ -n "$n" ]; then
    passed=$((passed + n))
    echo "  ok    $name: $n tests"
  else
    fail "$name (exit $rc)" "$work/$name.out" "$work/$name.out.err"
  fi
done

echo "== the Win32 window under Wine and Xvfb"
if wine_window_tests "$build" "$sim"; then pass "the window's tests, and tarnwick.exe opening and closing"
else fail "the window's tests (test_win32.exe, tarnwick.exe)"; fi

echo "== tarnwick.exe under Wine against tarnwick-sim on COM7"
# sim_run N ARGS...: a simulator linked into the prefix as COM N; its pid in
# $started, its device path in $dev.
sim_run() {
  local n=$1 i
  shift
  rm -f "$work/sim$n.out"
  "$sim" "$@" >"$work/sim$n.out" 2>"$work/sim$n.err" &
  started=$!
  dev=
  for ((i = 0; i < 100; i++)); do
    dev=$(head -1 "$work/sim$n.out" 2>/dev/null || true)
    [ -n "$dev" ] && break
    sleep 0.1
  done
  [ -n "$dev" ] || { echo "windows: tarnwick-sim did not start" >&2; cat "$work/sim$n.err" >&2; exit 1; }
  wine_com_port "$n" "$dev"
}
# wait_for_text FILE TEXT...: until FILE holds every TEXT, 30 s at most.
wait_for_text() {
  local file=$1 i t missing
  shift
  for ((i = 0; i < 300; i++)); do
    missing=
    for t in "$@"; do grep -qF -- "$t" "$file" 2>/dev/null || missing=1; done
    [ -z "$missing" ] && return 0
    sleep 0.1
  done
  return 1
}
# pid_stop NAME: ends the simulator whose pid the variable NAME holds.
pid_stop() {
  local -n pid_of=$1
  if [ -n "${pid_of:-}" ]; then
    kill "$pid_of" 2>/dev/null || true
    wait "$pid_of" 2>/dev/null || true
    pid_of=
  fi
}
# sim_start ARGS...: a fresh simulator on COM7 (sim8_start: on COM8).
sim_pid=
sim8_pid=
sim_start() { sim_stop; sim_run 7 "$@"; sim_pid=$started; }
sim8_start() { sim8_stop; sim_run 8 "$@"; sim8_pid=$started; }
sim_stop() { pid_stop sim_pid; }
sim8_stop() { pid_stop sim8_pid; }
# expect NAME CODE TEXT [ARGS...]: tarnwick.exe ARGS ends with CODE and its
# stderr holds TEXT.
expect() {
  local name=$1 code=$2 text=$3 rc=0
  shift 3
  wine_run "$work/out.txt" "$exe" "$@" || rc=$?
  if [ "$rc" -eq "$code" ] && grep -qF -- "$text" "$work/out.txt.err"; then
    pass "$name"
  else
    echo "exit $rc, expected $code and \"$text\"" >"$work/why.txt"
    fail "$name" "$work/why.txt" "$work/out.txt" "$work/out.txt.err"
  fi
}

hex=$(wine_path "$root/examples/demo-firmware.hex")
wine_run "$work/info.txt" "$exe" info "$hex" --image-out "$(wine_path "$work/image.bin")" ||
  fail "tarnwick.exe info" "$work/info.txt"

# A whole update, and the device's flash afterwards.
sim_start --exit-after-finish --flash-out "$work/flash.bin"
wine_run "$work/ports.txt" "$exe" ports
if grep -qx 'COM7' <(tr -d '\r' <"$work/ports.txt"); then pass "tarnwick.exe ports lists COM7"
else fail "tarnwick.exe ports lists COM7" "$work/ports.txt"; fi
rc=0
wine_run "$work/flash.json" "$exe" flash "$hex" --port COM7 --json --trace "$(wine_path "$work/trace.txt")" ||
  rc=$?
# After a failed run the simulator would wait for the finish for ever.
if [ "$rc" -eq 0 ]; then wait "$sim_pid" 2>/dev/null || true; else sim_stop; fi
sim_pid=
size=$(stat -c %s "$work/image.bin" 2>/dev/null || echo 0)
if [ "$rc" -eq 0 ] && grep -q '"outcome":"updated"' "$work/flash.json" &&
   cmp -s -n "$size" "$work/image.bin" "$work/flash.bin" &&
   [ "$(tail -c +$((size + 1)) "$work/flash.bin" | tr -d '\377' | wc -c)" -eq 0 ] &&
   grep -q '^ *[0-9.]* > ' "$work/trace.txt"; then
  pass "a whole update: the simulated flash holds the image ($size bytes), the rest erased"
else
  echo "exit $rc" >"$work/why.txt"
  fail "a whole update" "$work/why.txt" "$work/flash.json" "$work/flash.json.err"
fi

sim_start --fail-erase 3
expect "a device error: exit 1" 1 "sector 3" flash "$hex" --port COM7 --quiet
sim_start --flash 16384
expect "an image larger than the flash: exit 5" 5 "tarnwick flash:" flash "$hex" --port COM7 --quiet
sim_start --silent
expect "a silent device: exit 6" 6 "COM7" flash "$hex" --port COM7 --quiet --timeout 1
sim_start --sector 32768 --stop-reading-at 0
expect "a device that stops taking data: exit 6" 6 "stopped taking data at sector 0" \
  flash "$hex" --port COM7 --quiet --timeout 2

# The channel on COM7: replies whole through waits that time out, are woken
# or closed; with another reader on its port, reads and Close stay bounded.
sim_start
rc=0
TW_WINE_PORT=COM7 wine_run "$work/channel.txt" "$build/tests/test_serial.exe" \
  --gtest_filter='CommLinkWin32Port.*' || rc=$?
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] 2 tests' "$work/channel.txt" &&
   ! grep -q '^\[  SKIPPED \]' "$work/channel.txt"; then
  pass "the channel on COM7: waits and a second reader keep replies whole and Close bounded"
else
  fail "the channel on COM7 (exit $rc)" "$work/channel.txt" "$work/channel.txt.err"
fi

# Ctrl-C: Wine hands the console's handler a SIGINT as CTRL_C_EVENT. A silent
# device sends nothing that would wake the run before the silence notice, 5 s
# after the run started: the run must end on the interrupt itself, well
# before that (within half of it).
sim_start --silent
# Started here, not in a function's subshell, so that the signal reaches Wine.
wine "$exe" flash "$hex" --port COM7 --timeout 20 </dev/null >"$work/ctrlc.txt" 2>"$work/ctrlc.txt.err" &
pid=$!
wait_for_text "$work/ctrlc.txt.err" 'waiting for the device' || true
kill -INT "$pid"
sent=$EPOCHREALTIME
rc=0
wait "$pid" || rc=$?
took=$(awk -v a="$sent" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
if [ "$rc" -eq 130 ] && grep -q 'interrupted' "$work/ctrlc.txt.err" && awk -v t="$took" 'BEGIN { exit !(t < 2.5) }'; then
  pass "Ctrl-C: exit 130"
else
  echo "exit $rc, $took s after Ctrl-C" >"$work/why.txt"
  fail "Ctrl-C: exit 130" "$work/why.txt" "$work/ctrlc.txt.err"
fi

# File names in any script, read and written.
cp "$root/examples/demo-firmware.hex" "$work/固件-ü.hex"
rc=0
wine_run "$work/unicode.txt" "$exe" info "$(wine_path "$work/固件-ü.hex")" \
  --image-out "$(wine_path "$work/映像-é.bin")" || rc=$?
if [ "$rc" -eq 0 ] && [ "$(grep '^crc32' "$work/unicode.txt")" = "$(grep '^crc32' "$work/info.txt")" ] &&
   cmp -s "$work/image.bin" "$work/映像-é.bin"; then pass "non-ASCII file names"
else echo "exit $rc" >"$work/why.txt"; fail "non-ASCII file names" "$work/why.txt" "$work/unicode.txt" "$work/unicode.txt.err"; fi

# Bytes as they are: MinGW's text mode would stop a binary at 0x1A and drop
# its CRs, and write a CR before each LF.
{ printf 'AB\r\n\x1a\r\n\n'; head -c 3000 /dev/urandom; printf '\x1a\r'; } >"$work/bytes.bin"
rc=0
wine_run "$work/bytes.txt" "$exe" info "$(wine_path "$work/bytes.bin")" \
  --image-out "$(wine_path "$work/bytes-out.bin")" || rc=$?
if [ "$rc" -eq 0 ] && cmp -s "$work/bytes.bin" "$work/bytes-out.bin" && ! grep -q $'\r' "$work/bytes.txt"; then
  pass "a binary file read and written byte for byte, output lines without CR"
else echo "exit $rc" >"$work/why.txt"; fail "binary files" "$work/why.txt" "$work/bytes.txt" "$work/bytes.txt.err"; fi

# Ports that cannot be opened: exit 3, a message naming the port and why.
expect "a COM port that does not exist" 3 "--port COM98: no such port" flash "$hex" --port COM98
# (A name of three characters, such as NUL, is refused before it is opened.)
expect "the null device" 3 "--port \\\\.\\NUL: not a serial port" flash "$hex" --port '\\.\NUL'
expect "a file" 3 "--port .\\README.md: not a serial port" flash "$hex" --port '.\README.md'
expect "a name over 19 characters" 3 "longer than 19 characters" flash "$hex" --port COM12345678901234567890
# Refused before any port is opened: one port under two spellings, a log
# that is no file.
for spelling in com7 '\\.\COM7' COM7:; do
  expect "COM7 and $spelling: one port given twice" 2 "given twice" flash "$hex" --port COM7 --port "$spelling"
done
expect "--log NUL" 2 "--log NUL: cannot write: not a regular file" flash "$hex" --port COM7 --port COM8 --log NUL
# Held by another run: the first waits on a silent device meanwhile, and
# says so once it has the port.
sim_start --silent
wine_run "$work/holder.txt" "$exe" flash "$hex" --port COM7 --timeout 8 &
holder=$!
wait_for_text "$work/holder.txt.err" 'waiting for the device' || true
expect "a COM port another program holds" 3 "--port COM7: the port is busy" \
  flash "$hex" --port COM7 --timeout 2
wait "$holder" 2>/dev/null || true
sim_stop

# Whole runs pressed on the window: an update, and the device's flash after it.
sim_start --exit-after-finish --flash-out "$work/flash-window.bin"
rc=0
wine_window_update_tests "$build" COM7 'Win32UpdateTest.UpdatePressed*' "$work/window-update.log" || rc=$?
if [ "$rc" -eq 0 ]; then wait "$sim_pid" 2>/dev/null || true; else sim_stop; fi
sim_pid=
if [ "$rc" -eq 0 ] && cmp -s -n "$size" "$work/image.bin" "$work/flash-window.bin"; then
  pass "an update pressed on the Win32 window: the simulated flash holds the image"
else
  echo "exit $rc" >"$work/why.txt"
  fail "an update pressed on the Win32 window" "$work/why.txt" "$work/window-update.log"
fi
# Closing the window during a run; a port another Tarnwick holds.
sim_start --reboot-after-finish
if wine_window_update_tests "$build" COM7 'Win32UpdateTest.*:-Win32UpdateTest.UpdatePressed*' \
     "$work/window-runs.log"; then
  pass "the window closed during a run, and a port another Tarnwick holds"
else fail "the window closed during a run, and a port another Tarnwick holds" "$work/window-runs.log"; fi
sim_stop
# A device that stops taking data in a sector: the run ends by itself, and
# Close acts meanwhile (a fresh device each, as it takes nothing after).
for t in ALineThatStopsTakingBytesEndsTheRun CloseEndsARunWhoseSectorTheLineDoesNotTake; do
  sim_start --sector 32768 --stop-reading-at 0
  if wine_window_update_tests "$build" COM7 "Win32StallTest.$t" "$work/window-stall.log"; then
    pass "the Win32 window and a device that stops taking data ($t)"
  else fail "the Win32 window and a device that stops taking data ($t)" "$work/window-stall.log"; fi
  sim_stop
done

# Two ports at once: the program starts itself once per port (CreateProcess,
# its events through a pipe).
sim_start --exit-after-finish --flash-out "$work/flash7.bin"
sim8_start --exit-after-finish --flash-out "$work/flash8.bin"
rc=0
wine_run "$work/many.json" "$exe" flash "$hex" --port COM7 --port COM8 --json || rc=$?
if [ "$rc" -eq 0 ]; then wait "$sim_pid" "$sim8_pid" 2>/dev/null || true; fi
sim_stop
sim8_stop
if [ "$rc" -eq 0 ] && grep -q '"event":"summary","exit_code":0' "$work/many.json" &&
   cmp -s -n "$size" "$work/image.bin" "$work/flash7.bin" &&
   cmp -s -n "$size" "$work/image.bin" "$work/flash8.bin"; then
  pass "two ports at once: both simulated flashes hold the image"
else
  echo "exit $rc" >"$work/why.txt"
  fail "two ports at once" "$work/why.txt" "$work/many.json" "$work/many.json.err"
fi

# Ctrl-C in a run of two ports: the children have no console to get it from
# (under Wine none at all); the parent stops them itself, and each closes its
# run as interrupted instead of being killed 10 s later.
sim_start --baud 4800
sim8_start --baud 4800
wine "$exe" flash "$hex" --port COM7 --port COM8 --json </dev/null >"$work/many-ctrlc.json" \
  2>"$work/many-ctrlc.json.err" &
pid=$!
wait_for_text "$work/many-ctrlc.json" '"port":"COM7","event":"sector"' \
  '"port":"COM8","event":"sector"' || true
kill -INT "$pid"
rc=0
wait "$pid" || rc=$?
sim_stop
sim8_stop
if [ "$rc" -eq 130 ] &&
   [ "$(grep '"event":"summary"' "$work/many-ctrlc.json" | grep -o '"outcome":"interrupted"' | wc -l)" -eq 2 ]; then
  pass "Ctrl-C in a run of two ports: both runs closed, interrupted"
else
  echo "exit $rc" >"$work/why.txt"
  fail "Ctrl-C in a run of two ports" "$work/why.txt" "$work/many-ctrlc.json" "$work/many-ctrlc.json.err"
fi

# A station of two ports whose boards are awaited (silent devices): each
# port's process, with no time-out running, is woken by the stop event its
# parent sets, not by the next message, the silence notice (as above).
sim_start --silent
sim8_start --silent
wine "$exe" station "$hex" --port COM7 --port COM8 --json </dev/null \
  >"$work/many-silent.json" 2>"$work/many-silent.json.err" &
pid=$!
wait_for_text "$work/many-silent.json" '"port":"COM7","event":"waiting"' \
  '"port":"COM8","event":"waiting"' || true
kill -INT "$pid"
sent=$EPOCHREALTIME
rc=0
wait "$pid" || rc=$?
took=$(awk -v a="$sent" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
sim_stop
sim8_stop
if [ "$rc" -eq 130 ] && awk -v t="$took" 'BEGIN { exit !(t < 2.5) }' &&
   [ "$(grep '"event":"summary"' "$work/many-silent.json" | grep -o '"outcome":"interrupted"' | wc -l)" -eq 2 ]; then
  pass "Ctrl-C in a station awaiting two boards: both ports ended by the stop event"
else
  echo "exit $rc, $took s after Ctrl-C" >"$work/why.txt"
  fail "Ctrl-C in a station awaiting two boards" "$work/why.txt" "$work/many-silent.json" "$work/many-silent.json.err"
fi

# A station killed outright: the job ends its port's process, so the port is
# free again for the next run (exit 6 on the silent device, not 3, busy).
sim_start --silent
wine "$exe" station "$hex" --port COM7 --json </dev/null >"$work/station.json" \
  2>"$work/station.json.err" &
pid=$!
wait_for_text "$work/station.json" '"event":"waiting"' || true
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
for ((i = 0; i < 20; i++)); do
  rc=0
  wine_run "$work/after-station.txt" "$exe" flash "$hex" --port COM7 --timeout 1 --quiet || rc=$?
  [ "$rc" -ne 3 ] && break
  sleep 0.5
done
sim_stop
if [ "$rc" -eq 6 ]; then pass "a station killed: its port's process ends and frees the port"
else
  echo "exit $rc" >"$work/why.txt"
  fail "a station killed frees its port" "$work/why.txt" "$work/station.json" "$work/after-station.txt.err"
fi

echo "windows: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
