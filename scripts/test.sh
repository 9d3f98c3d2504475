#!/usr/bin/env bash
# Builds Ombrix and runs every test, headless (see build.sh for the presets).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
read -r _ build < <(scripts/preset.sh)
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
