# Wine for the scripts that run the Windows build; sourced.
#
#   wine_prefix DIR    a private Wine prefix in DIR (made once, about 12 s),
#                      exported as WINEPREFIX with a quiet Wine
#   wine_cjk_fonts     maps SimSun ("宋体") and the dialog fonts to an
#                      installed CJK font, so Chinese texts do not show as boxes
#   wine_run LOG EXE ARGS...   runs a Windows program, its output into LOG
#
# Wine's background services inherit the caller's pipes: output goes to files,
# never to a pipe, or a script waits for ever. HKLM\HARDWARE lasts only while
# one wineserver runs: `wineserver -p` keeps it up, `wineserver -k` ends it.

wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$WINEPREFIX/../wineboot.log" 2>&1 </dev/null
    wineserver -w
  fi
  # Debian's Wine does not find its own fonts (fonts-wine): without Marlett the
  # caption buttons show letters. The prefix's font folder is always searched.
  local f
  for f in /usr/share/wine/fonts/*.ttf; do
    [ -e "$f" ] && ln -sf "$f" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  return 0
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

wine_run() {
  local log=$1
  shift
  wine "$@" >"$log" 2>&1 </dev/null
}
