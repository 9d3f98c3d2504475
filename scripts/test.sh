#!/usr/bin/env bash
# Builds Ombrix and runs every test, headless (see build.sh for the presets).
set -euo pipefail
cd "$(dirname "$0")/.."
# A sanitized build builds what the tests need (the target ombrix_tests) and no
# more: the benchmarks and tools are the plain build's.
if [ -n "${OMBRIX_SANITIZE:-}" ] && [ -z "${OMBRIX_TARGETS:-}" ]; then
    export OMBRIX_TARGETS=ombrix_tests
fi
scripts/build.sh
read -r _ build < <(scripts/preset.sh)
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
