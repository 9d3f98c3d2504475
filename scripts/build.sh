#!/usr/bin/env bash
# Builds Ombrix out of tree with one of the CMake presets: "default" in build/,
# or with OMBRIX_SANITIZE=address,undefined "asan" in build-asan/, or with
# OMBRIX_SANITIZE=thread "tsan" in build-tsan/. OMBRIX_BUILD_DIR builds in
# another folder; arguments go to CMake's configure step. OMBRIX_TARGETS (names
# separated by spaces) builds only those targets and what they need; by default
# everything is built, tests and benchmarks included.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/setup.sh"
read -r preset build < <(scripts/preset.sh)
scripts/configure.sh "$preset" "$build" "$@"
targets=()
[ -z "${OMBRIX_TARGETS:-}" ] || read -r -a targets <<<"$OMBRIX_TARGETS"
cmake --build "$build" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"}
