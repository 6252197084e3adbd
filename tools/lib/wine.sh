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
#   wine_cjk_fonts       maps SimSun ("宋体") and the dialog fonts to an
#                        installed CJK font, so Chinese texts do not show as boxes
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
  # Debian's Wine does not find its own fonts (fonts-wine): without Marlett the
  # caption buttons show letters. The prefix's font folder is always searched.
  local f
  for f in /usr/share/wine/fonts/*.ttf; do
    [ -e "$f" ] && ln -sf "$f" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  return 0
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

# The family fontconfig gives for Simplified Chinese, as Wine names it.
wine_cjk_family() {
  fc-match -f '%{family[0]}' ':lang=zh-cn'
}

# A LOGFONTW as regedit's hex: 9 points at 96 dpi, weight $1, face 宋体.
wine_logfont_hex() {
  local weight=$1 face
  face=$(printf '宋体' | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//;s/,$//')
  printf 'hex:f4,ff,ff,ff,00,00,00,00,00,00,00,00,00,00,00,00,%02x,%02x,00,00,00,00,00,86,00,00,00,00,%s' \
    $((weight & 255)) $((weight >> 8)) "$face"
  # lfFaceName is 32 UTF-16 units: the two of the name, then zeros.
  for _ in $(seq 1 60); do printf ',00'; done
}

wine_cjk_fonts() {
  local family reg name
  family=$(wine_cjk_family)
  [ -n "$family" ] || { echo "wine: no CJK font installed" >&2; return 1; }
  reg="$WINEPREFIX/../cjk-fonts.reg"
  # regedit reads a version 5 file as UTF-16 with a byte-order mark.
  {
    printf '\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n'
    # The dialogs ask for 宋体 (SimSun) by name.
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
    for name in 宋体 SimSun NSimSun 新宋体; do
      printf '"%s"="%s"\r\n' "$name" "$family"
    done
    # Captions, menus and message boxes are drawn in Wine's own fonts, which
    # have no Chinese: they take 宋体 too.
    printf '\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\r\n'
    printf '"CaptionFont"=%s\r\n' "$(wine_logfont_hex 700)"
    for name in SmCaptionFont MenuFont MessageFont StatusFont; do
      printf '"%s"=%s\r\n' "$name" "$(wine_logfont_hex 400)"
    done
    # Wine draws the windows' frames and captions itself: there is no window manager under Xvfb.
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
  } | iconv -f UTF-8 -t UTF-16LE >"$reg"
  wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1 </dev/null
}
