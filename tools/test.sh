#!/usr/bin/env bash
# Installs what is missing, builds with the tests, and runs every test.
# Usage: tools/test.sh [extra cmake options]   (BUILD_DIR: default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
# GoogleTest and nlohmann-json to build the tests; srec_cat checks Load's
# HEX reading against another reader; bash-completion runs the completion's test.
need_packages libgtest-dev nlohmann-json3-dev srecord bash-completion
export BUILD_DIR=${BUILD_DIR:-build}
tools/setup.sh -DTARNWICK_TESTS=ON "$@"
cd "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j"$(nproc)" --timeout 300
