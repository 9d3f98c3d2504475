#!/usr/bin/env bash
# Builds Ombrix out of tree, in build/ (or $OMBRIX_BUILD_DIR). With
# OMBRIX_SANITIZE=address,undefined or OMBRIX_SANITIZE=thread it builds for the
# sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/setup.sh"
build=${OMBRIX_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
    -DOMBRIX_SANITIZE="${OMBRIX_SANITIZE:-}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
