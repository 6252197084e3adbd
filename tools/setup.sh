#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root) and builds into $BUILD_DIR.
# Usage: tools/setup.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++ make clang libclang-rt-14-dev googletest libgtest-dev qt6-base-dev
          qt6-qpa-plugins libgl-dev libfontconfig-dev fonts-wqy-microhei srecord xvfb x11-apps
          x11-utils xdotool imagemagick
          libcli11-dev nlohmann-json3-dev gnuplot-nox hyperfine time)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
