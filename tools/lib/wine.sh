# Running Windows programs under Wine from a script; sourced by
# tools/windows.sh and bench/run --windows.
#
#   wine_start PREFIX    a fresh private prefix, booted once, and a wineserver
#                        that stays up until wine_stop (the registry's
#                        HARDWARE branch, where COM ports are listed, lives
#                        only as long as the server does)
#   wine_run OUT EXE ARGS...   runs EXE, its stdout into the file OUT and
#                        its stderr into OUT.err, no stdin; returns its exit code
#   wine_com_port N DEVICE     COMN leads to DEVICE (a pseudo-terminal) and
#                        is listed under SERIALCOMM
#   wine_path PATH       the Windows name of a Linux path (Z:\...)
#   wine_stop

# No debug channels; no Mono or Gecko installer prompts at the first boot.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the arguments it hands on in the locale's character set.
export LC_ALL=C.UTF-8

wine_start() {
  export WINEPREFIX=$1
  # A server left over from a run that was stopped would serve the old prefix.
  [ -d "$WINEPREFIX" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Wine's own programs keep the pipes they inherit open for as long as the
  # server lives: files only, never a pipe of the caller.
  wineserver -p </dev/null >"$WINEPREFIX.server.log" 2>&1
  wine wineboot -i </dev/null >"$WINEPREFIX.boot.log" 2>&1 ||
    { cat "$WINEPREFIX.boot.log" >&2; return 1; }
  # wineboot is done when its services answer; a first reg call waits for that.
  wine reg query 'HKLM\HARDWARE' </dev/null >/dev/null 2>&1 || true
}

wine_run() {
  local out=$1
  shift
  wine "$@" </dev/null >"$out" 2>"$out.err"
}

wine_com_port() {
  local n=$1 device=$2
  ln -sfn "$device" "$WINEPREFIX/dosdevices/com$n"
  wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\TarnwickSim$n" /t REG_SZ \
    /d "COM$n" /f </dev/null >/dev/null 2>&1
}

wine_path() {
  local p=$1
  printf 'Z:%s' "${p//\//\\}"
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
}
