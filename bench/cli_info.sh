#!/usr/bin/env bash
# tarnwick info against srec_cat on a 256 KiB Intel HEX file: the same
# HEX-to-binary conversion (both write the image), timed with hyperfine.
# Usage: bench/cli_info.sh [BUILD_DIR ...]   (default: $BUILD_DIR, or build/)
# Prints hyperfine's table; bench/cli_info.md holds recorded figures.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- "${BUILD_DIR:-build}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Random bytes: no blank sector, every record full (16 data bytes, as most
# toolchains write them).
head -c 262144 /dev/urandom >"$work/image.bin"
srec_cat "$work/image.bin" -binary -o "$work/image.hex" -intel -output_block_size=16
echo "input: $(wc -c <"$work/image.hex") bytes of Intel HEX, 262144 bytes of image"

commands=()
for dir in "$@"; do
  commands+=("$dir/tarnwick info $work/image.hex --image-out $work/tarnwick-$(basename "$dir").bin")
done
commands+=("srec_cat $work/image.hex -intel -o $work/srec.bin -binary")
hyperfine -N --warmup 5 --min-runs 50 "${commands[@]}"

# Both conversions must give the file they started from.
for f in "$work"/tarnwick-*.bin "$work/srec.bin"; do
  cmp -s "$f" "$work/image.bin" || { echo "bench: $f differs from the image" >&2; exit 1; }
done
echo "all conversions equal the image"
