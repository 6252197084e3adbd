#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tool's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}
tools/setup.sh
exec "$BUILD_DIR/tarnwick" "$@"
