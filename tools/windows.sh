#!/usr/bin/env bash
# Cross-builds the Windows program and the tests that need no pseudo-terminal
# with MinGW-w64 into $BUILD_DIR (default build-win64/): tarnwick.exe, one
# file with the Win32 window, and build-win64/tests/test_*.exe. Debian 12; as
# root it installs what is missing, otherwise it says what to install.
# Usage: tools/windows.sh [--test] [--screenshot] [extra cmake options]
#   --test        then runs the window's tests under Wine and Xvfb
#   --screenshot  then saves build-win64/screenshot.png (and -about.png) of
#                 the window in Wine
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh

test=0
screenshot=0
while [ $# -gt 0 ]; do
  case "$1" in
    --test) test=1 ;;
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

mkdir -p "$BUILD_DIR"
if ! cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_GUI=win32 -DTARNWICK_TESTS=ON "$@" \
     >"$BUILD_DIR/configure.log" 2>&1; then
  cat "$BUILD_DIR/configure.log" >&2
  echo "windows: configuring $BUILD_DIR failed (the log above is in $BUILD_DIR/configure.log)" >&2
  exit 1
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
echo "windows: built $BUILD_DIR/tarnwick.exe and $(ls "$BUILD_DIR"/tests/test_*.exe | wc -l) test programs"

[ $test -eq 1 ] || [ $screenshot -eq 1 ] || exit 0

# Wine, and for the window a display and a CJK font for the dialogs' 宋体.
need_packages wine wine64 fonts-wine fontconfig fonts-wqy-microhei $(. tools/lib/wine_window.sh; echo "$WINE_WINDOW_PACKAGES")
. tools/lib/wine.sh
. tools/lib/wine_window.sh
BUILD_DIR=$(realpath "$BUILD_DIR")
# The display first: Wine's desktop process starts with the first Wine
# program and keeps the display it was given for the life of the wineserver,
# so one left from an earlier run (on a display now gone) is ended too.
wine_display
WINEPREFIX="$BUILD_DIR/wine" wineserver -k 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true; wine_display_stop' EXIT
wine_prefix "$BUILD_DIR/wine"
wine_cjk_fonts

if [ $test -eq 1 ] && grep -q '^TARNWICK_GUI:STRING=win32' "$BUILD_DIR/CMakeCache.txt"; then
  wine_window_tests "$BUILD_DIR"
fi
if [ $screenshot -eq 1 ]; then
  wine_window_screenshot "$BUILD_DIR"
fi
