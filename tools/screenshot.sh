#!/usr/bin/env bash
# Opens the window under Xvfb and saves screenshots of it, for a human look.
# Usage: tools/screenshot.sh [OUT_DIR]   (default: $BUILD_DIR, or build/)
# Writes OUT_DIR/screenshot.png (the main window) and OUT_DIR/screenshot-about.png
# (the About box, opened from the window's context menu). Uses the window's build
# in $BUILD_DIR (tools/setup.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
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
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$OUT_DIR"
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
