#!/usr/bin/env bash
# Cross-builds the Windows program and the tests that need no pseudo-terminal
# with MinGW-w64 into $BUILD_DIR (default build-win64/): tarnwick.exe, one
# file, and build-win64/tests/test_*.exe. Debian 12; as root it installs what
# is missing, otherwise it says what to install.
# Usage: tools/windows.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh

BUILD_DIR=${BUILD_DIR:-build-win64}
# The cross compiler, GoogleTest's sources (built for Windows here), and the
# header-only libraries the build machine lends the cross build.
need_packages cmake make g++-mingw-w64-x86-64-posix googletest libcli11-dev nlohmann-json3-dev

mkdir -p "$BUILD_DIR"
if ! cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_GUI=off -DTARNWICK_TESTS=ON "$@" \
     >"$BUILD_DIR/configure.log" 2>&1; then
  cat "$BUILD_DIR/configure.log" >&2
  echo "windows: configuring $BUILD_DIR failed (the log above is in $BUILD_DIR/configure.log)" >&2
  exit 1
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
echo "windows: built $BUILD_DIR/tarnwick.exe and $(ls "$BUILD_DIR"/tests/test_*.exe | wc -l) test programs"
