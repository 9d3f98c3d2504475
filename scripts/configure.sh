#!/usr/bin/env bash
# Configures a build folder with one of the CMake presets:
#   scripts/configure.sh PRESET FOLDER [CMAKE ARGUMENTS...]
# The presets build with Ninja. A folder that another generator made (make, which
# they used before) is configured afresh rather than refused.
set -euo pipefail
preset=$1 build=$2
shift 2
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
    fresh=(--fresh)
fi
exec cmake --preset "$preset" -B "$build" ${fresh[@]+"${fresh[@]}"} "$@"
