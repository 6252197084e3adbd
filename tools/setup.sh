#!/usr/bin/env bash
# Installs what the build needs (Debian 12; as root, or it says what to
# install) and builds into $BUILD_DIR (default build/).
# Usage: tools/setup.sh [extra cmake options]
#   -DTARNWICK_GUI=qt|win32|off   the window's backend (default qt; off: command line only)
#   -DTARNWICK_TESTS=ON           the tests too (tools/test.sh does this); a new
#                                 build folder gets none unless asked
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh

BUILD_DIR=${BUILD_DIR:-build}

# The value of cmake variable $1: the last -D on the command line, else the
# build folder's cache, else empty.
setting() {
  local name=$1 value= prev= a
  for a in "${cmake_args[@]}"; do
    [ "$prev" = -D ] && a=-D$a
    case $a in -D"$name"=*|-D"$name":*=*) value=${a#*=} ;; esac
    prev=$a
  done
  if [ -z "$value" ] && [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
    value=$(sed -n "s/^$name:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt")
  fi
  echo "$value" | tr '[:upper:]' '[:lower:]'
}
cmake_args=("$@")

gui=$(setting TARNWICK_GUI)
case $gui in
  ""|on|yes|true|1) gui=qt ;;
  no|false|0) gui=off ;;
esac
tests=$(setting TARNWICK_TESTS)
if [ -z "$tests" ]; then
  tests=off
  cmake_args+=(-DTARNWICK_TESTS=OFF)
fi

packages=(cmake g++ make libcli11-dev nlohmann-json3-dev)
# The window: Qt (it brings libgl-dev), fontconfig (the Qt backend asks it
# for a Chinese font), a font with the window's Chinese texts, and Qt's own
# translations (the boxes' buttons and the file dialog in Chinese).
[ "$gui" = qt ] && packages+=(qt6-base-dev libfontconfig-dev fonts-wqy-microhei qt6-translations-l10n)
case $tests in on|yes|true|1) packages+=(libgtest-dev) ;; esac
need_packages "${packages[@]}"

# Quiet when it works; the whole story when it does not.
mkdir -p "$BUILD_DIR"
if ! cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" \
     >"$BUILD_DIR/configure.log" 2>&1; then
  cat "$BUILD_DIR/configure.log" >&2
  echo "setup: configuring $BUILD_DIR failed (the log above is in $BUILD_DIR/configure.log)" >&2
  exit 1
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
