#!/usr/bin/env bash
# Redraws the committed icon files from the code that draws the window's icon
# (DrawAppIcon in src/res/resources.cpp): run it after changing that code, and
# commit the result. The build installs these files and never runs a program
# of its own to make them, so a cross build needs nothing more.
#   src/res/tarnwick.png   64 px, the desktop entry's icon
#   src/res/icons/tarnwick-N.png   the other sizes the desktop's icon theme takes
#   src/res/tarnwick.ico   16, 32 and 48 px, for the Windows program
# Uses the window's build in $BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
need_packages imagemagick
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" -j"$(nproc)" --target tarnwick-icon
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD_DIR/tarnwick-icon" src/res/tarnwick.png 64
for n in 16 32 48 128 256; do "$BUILD_DIR/tarnwick-icon" "src/res/icons/tarnwick-$n.png" "$n"; done
for n in 16 32 48; do "$BUILD_DIR/tarnwick-icon" "$work/$n.png" "$n"; done
convert "$work/16.png" "$work/32.png" "$work/48.png" src/res/tarnwick.ico
echo "icons: wrote src/res/tarnwick.png, src/res/icons/ and src/res/tarnwick.ico"
