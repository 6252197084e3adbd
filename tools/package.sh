#!/usr/bin/env bash
# Builds the release packages into dist/:
#   tarnwick_<version>_amd64.deb      the Linux build with the window (CPack)
#   tarnwick-<version>-win64.zip      when the Windows build is there
#   tarnwick-<version>-win64.msi      (build-win64/tarnwick.exe, tools/windows.sh);
#                                     the installer from src/res/tarnwick.wxs (wixl)
# and checks the .deb with lintian. Debian 12; as root it installs what is missing.
# Usage: tools/package.sh [--windows]   (--windows builds the Windows program first)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh

windows=no
case "${1:-}" in
  "") ;;
  --windows) windows=yes ;;
  -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "package: unknown option $1 (tools/package.sh [--windows])" >&2; exit 2 ;;
esac

# help2man writes the manual pages, dpkg-shlibdeps (dpkg-dev) the package's
# dependencies, lintian checks the result.
need_packages help2man dpkg-dev fakeroot lintian zip file

export BUILD_DIR=${BUILD_DIR:-build-release}
tools/setup.sh -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
mkdir -p dist

deb=dist/tarnwick_${version}_amd64.deb
(cd "$BUILD_DIR" && cpack -G DEB >cpack.log 2>&1) || { cat "$BUILD_DIR/cpack.log" >&2; exit 1; }
mv "$BUILD_DIR/tarnwick_${version}_amd64.deb" "$deb"
# Errors fail the build; warnings and notes are shown.
lintian --tag-display-limit 0 --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "package: lintian found errors in $deb" >&2; exit 1; }
echo "package: $deb"

# The Windows build has a folder of its own: the one above is configured for
# Linux. (Its tests are tools/windows.sh --test's business.)
win_build=build-win64
[ "$windows" = yes ] && BUILD_DIR=$win_build tools/windows.sh -DTARNWICK_TESTS=OFF
exe=$win_build/tarnwick.exe
if [ -f "$exe" ]; then
  need_packages wixl msitools binutils-mingw-w64-x86-64
  . tools/lib/msi.sh
  msi_version "$version" >/dev/null
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  dir=$stage/tarnwick-$version
  mkdir -p "$dir/notices"
  # As the .deb's: without the debug information (a tenth of the size).
  x86_64-w64-mingw32-strip --strip-unneeded -o "$dir/tarnwick.exe" "$exe"
  # Texts with Windows line ends, so Notepad shows them as written.
  for f in README.md LICENSE THIRD-PARTY-NOTICES; do
    sed 's/$/\r/' "$f" >"$dir/${f%.md}.txt"
  done
  # What the program carries statically: the MinGW-w64 runtime and GCC's.
  for p in mingw-w64-common gcc-mingw-w64-base; do
    sed 's/$/\r/' "/usr/share/doc/$p/copyright" >"$dir/notices/$p.txt"
  done
  zip=dist/tarnwick-${version}-win64.zip
  rm -f "$zip"
  (cd "$stage" && zip -qr -X "$OLDPWD/$zip" "tarnwick-$version")
  echo "package: $zip"
  msi=dist/tarnwick-${version}-win64.msi
  msi_build "$dir" "$version" "$msi"
  echo "package: $msi"
else
  echo "package: no $exe, so no Windows zip and installer (tools/package.sh --windows builds it)"
fi
