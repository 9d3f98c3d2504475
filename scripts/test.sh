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
# Most tests wait in real time (a lock's deadlines on a pseudo-terminal) and use
# little of the processor: two jobs run per core, of which those that work the
# processor take a core each (tests/CMakeLists.txt). More at once made the
# tests that time the lock's lines miss on a loaded machine. Under the
# sanitizers every test works the processor hard: one job per core.
cores=$(nproc)
jobs=$((2 * cores))
[ -z "${OMBRIX_SANITIZE:-}" ] || jobs=$cores
# The cores there are, as CTest's resource file (its option names it).
cores_file=$(cd "$build" && pwd)/cores.json # ctest reads it from within the build folder
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
    "$cores" >"$cores_file"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --resource-spec-file "$cores_file"
