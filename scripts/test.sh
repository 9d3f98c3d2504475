#!/usr/bin/env bash
# Builds Ombrix and runs every test, headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${OMBRIX_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
