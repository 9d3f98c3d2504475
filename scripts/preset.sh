#!/usr/bin/env bash
# Prints the CMake preset that OMBRIX_SANITIZE chooses and the build folder the
# scripts use with it (OMBRIX_BUILD_DIR, else the preset's own).
case "${OMBRIX_SANITIZE:-}" in
    "") echo "default ${OMBRIX_BUILD_DIR:-build}" ;;
    address,undefined) echo "asan ${OMBRIX_BUILD_DIR:-build-asan}" ;;
    thread) echo "tsan ${OMBRIX_BUILD_DIR:-build-tsan}" ;;
    *) echo "no preset for OMBRIX_SANITIZE=$OMBRIX_SANITIZE" >&2; exit 2 ;;
esac
