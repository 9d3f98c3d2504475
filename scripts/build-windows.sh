#!/usr/bin/env bash
# Cross-builds Ombrix for 64-bit Windows on Debian 12 with MinGW-w64, then the
# installer:
#   build-win/bin/ombrix.exe                        the program
#   build-win/package/ombrix-<version>-win64.exe    the NSIS installer
#
# The Qt it builds against is a Qt for Windows built with the same MinGW-w64:
# QT_MINGW_PREFIX names one (the folder holding lib/cmake/Qt6), or else the
# tarball OMBRIX_QT_MINGW_TARBALL (default: ../shared/windows/
# qt6.4.2-mingw-x86_64.tar.xz beside the repository) is unpacked into
# build-win-qt/. Qt's code generators come from Debian's Qt, which must be the
# same version (6.4.2).
#
# Fails on any compiler or CMake warning.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build xz-utils nsis \
    qt6-base-dev-tools qt6-declarative-dev-tools

if [ -z "${QT_MINGW_PREFIX:-}" ]; then
    tarball=${OMBRIX_QT_MINGW_TARBALL:-$PWD/../shared/windows/qt6.4.2-mingw-x86_64.tar.xz}
    if [ ! -f "$tarball" ]; then
        echo "build-windows: no Qt for Windows: $tarball does not exist." >&2
        echo "  Set QT_MINGW_PREFIX to a Qt for Windows built with MinGW-w64 (the folder" >&2
        echo "  holding lib/cmake/Qt6), or OMBRIX_QT_MINGW_TARBALL to a tarball of one." >&2
        exit 1
    fi
    unpacked=$PWD/build-win-qt
    # Unpacked again only when the tarball changes.
    stamp=$(stat -c '%s %Y' "$tarball")
    if [ "$(cat "$unpacked/.tarball" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$unpacked"
        mkdir -p "$unpacked"
        tar -xJf "$tarball" -C "$unpacked"
        echo "$stamp" >"$unpacked/.tarball"
    fi
    configs=("$unpacked"/*/lib/cmake/Qt6/Qt6Config.cmake)
    [ -f "${configs[0]}" ] || { echo "build-windows: $tarball holds no Qt 6" >&2; exit 1; }
    QT_MINGW_PREFIX=$(dirname "$(dirname "$(dirname "$(dirname "${configs[0]}")")")")
fi
export QT_MINGW_PREFIX
echo "Qt for Windows: $QT_MINGW_PREFIX"

log=build-win/build.log
mkdir -p build-win
{
    cmake --preset windows-cross
    cmake --build --preset windows-cross -j2
} 2>&1 | tee "$log"
if grep -qi 'warning' "$log"; then
    echo "build-windows: the build gave warnings (see $log)" >&2
    exit 1
fi

# The installer, from what `cmake --install` lays out (packaging/Windows.cmake).
cpack --config build-win/CPackConfig.cmake -B build-win/package
ls -l build-win/package/*.exe
