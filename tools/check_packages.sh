#!/usr/bin/env bash
# Installs the .deb that tools/package.sh made, uses the installed tool as a
# user would (version, info, manual page, a flash against the installed
# simulator), and removes the package again; unpacks the Windows zip, when
# there is one, and runs its tarnwick.exe under Wine; installs, upgrades and
# removes the Windows installer under Wine (tools/check_msi.sh). Run as root on
# a machine where tarnwick is not installed otherwise.
# Usage: tools/check_packages.sh   (CHECK_WINDOWS=1: fail when there is no
#        Windows zip and installer to check, instead of checking the .deb alone)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
need_packages man-db

deb=$(ls dist/tarnwick_*_amd64.deb | tail -n 1)
zip=$(ls dist/tarnwick-*-win64.zip 2>/dev/null | tail -n 1 || true)
if [ -z "$zip" ] && [ -n "${CHECK_WINDOWS:-}" ]; then
  echo "check: no Windows zip and installer in dist/ (tools/package.sh makes them once build-win64/tarnwick.exe is there)" >&2
  exit 1
fi
work=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; }
  rm -rf "$work"
  apt-get remove -y -qq tarnwick >/dev/null 2>&1 || true
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "./$deb" >/dev/null
echo "check: installed $deb"
[ "$(command -v tarnwick)" = /usr/bin/tarnwick ] || { echo "check: tarnwick is not /usr/bin/tarnwick" >&2; exit 1; }
tarnwick --version
tarnwick info examples/demo-firmware.hex
man -w tarnwick
man -w tarnwick-sim

export XDG_RUNTIME_DIR=$work
tarnwick-sim --flash 65536 --sector 1024 --flash-out "$work/flash.bin" >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/sim.out")
tarnwick flash examples/demo-firmware.hex --port "$port" --timeout 10 --quiet
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=
tarnwick info examples/demo-firmware.hex --image-out "$work/image.bin" >/dev/null
cmp -n "$(stat -c %s "$work/image.bin")" "$work/image.bin" "$work/flash.bin"
echo "check: the installed tarnwick flashed the installed simulator; the flash holds the image"

apt-get remove -y -qq tarnwick >/dev/null
[ ! -e /usr/bin/tarnwick ] || { echo "check: /usr/bin/tarnwick is still there after removing" >&2; exit 1; }
echo "check: removed again"

if [ -n "$zip" ]; then
  need_packages unzip wine wine64
  . tools/lib/wine.sh
  unzip -q "$zip" -d "$work/zip"
  exe=$(ls "$work"/zip/*/tarnwick.exe)
  for f in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    [ -f "$(dirname "$exe")/$f" ] || { echo "check: $zip lacks $f" >&2; exit 1; }
  done
  wine_start "$work/wine"
  status=0
  wine_run "$work/version.out" "$exe" --version || status=$?
  wine_stop
  tr -d '\r' <"$work/version.out"
  if [ "$status" -ne 0 ] || ! grep -q "^tarnwick $(dpkg-deb -f "$deb" Version)" "$work/version.out"; then
    echo "check: tarnwick.exe --version from $zip failed (exit $status)" >&2
    exit 1
  fi
  echo "check: tarnwick.exe from $zip runs under Wine"
  # The installer comes with the zip.
  msi=dist/tarnwick-$(dpkg-deb -f "$deb" Version)-win64.msi
  [ -f "$msi" ] || { echo "check: $zip has no installer $msi beside it" >&2; exit 1; }
  tools/check_msi.sh "$msi"
fi
