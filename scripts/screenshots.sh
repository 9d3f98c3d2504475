#!/usr/bin/env bash
# Takes the README's screenshots on a virtual X server, with the simulated lock on
# the other end of the cable.
#
#   scripts/screenshots.sh          Linux, in a light and a dark desktop theme:
#     docs/port-dialog.png            the Ctrl+P dialog: the ports listed, the lock's typed in
#     docs/main-window.png            the window after both clocks were set
#     docs/main-window-2x.png         the same at 200 % scaling (QT_SCALE_FACTOR=2)
#     docs/*-dark.png, *-dark-2x.png  the same three under GNOME's dark Adwaita theme
#   scripts/screenshots.sh --wine   (root) the Windows build under Wine 10:
#     docs/windows-port-dialog.png    the Ctrl+P dialog: two ports listed, the lock's typed in
#     docs/windows-main-window.png    the window after a clock was set
#     docs/windows-main-window-2x.png the same at Windows' 200 %
#
# scripts/screenshots.py drives the window as a person would, with the end-to-end
# suite's harness (tests/e2e), and waits for what each step needs rather than for
# a fixed time.
#
# Builds the program and the simulated lock in $OMBRIX_BUILD_DIR (default build/).
# --wine installs build-win/package/ombrix-<version>-win64.exe (made here by
# scripts/build-windows.sh; OMBRIX_SCREENSHOTS_NO_BUILD=1 takes the one there)
# into a fresh prefix of Wine 10 (scripts/wine10.sh), as scripts/e2e.sh --wine does.
set -euo pipefail
cd "$(dirname "$0")/.."
platform=linux
if [ "${1:-}" = --wine ]; then
    platform=wine
    shift
fi

scripts/setup.sh xvfb xdotool xclip imagemagick qt6-gtk-platformtheme dbus at-spi2-core \
    python3-pyatspi gir1.2-atspi-2.0 util-linux
build=${OMBRIX_BUILD_DIR:-build}
scripts/configure.sh default "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ombrix locksim
bin=$(realpath "$build/bin")
docs=$PWD/docs
mkdir -p "$docs"

. scripts/wine-prefix.sh
if [ "$platform" = wine ] && [ -z "${OMBRIX_SCREENSHOTS_ZONED:-}" ]; then
    export OMBRIX_BUILD_DIR="$build"
    wine_zoned_again screenshots OMBRIX_SCREENSHOTS_ZONED "$([ -n "${OMBRIX_SCREENSHOTS_NO_BUILD:-}" ] || echo build)" "$@"
fi

work=$(mktemp -d)
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# With no window manager, a capture of the window holds exactly its content.
. scripts/virtual-display.sh
virtual_display "$work" 1920x1200 screenshots

if [ "$platform" = wine ]; then
    cleanup_wine() { wineserver -k 2>/dev/null || true; cleanup; }
    trap cleanup_wine EXIT
    wine_program_prefix "$work" "$work/wineserver.log"
    /usr/bin/python3 -u scripts/screenshots.py --platform wine "$bin" "$docs"
    echo "Wrote docs/windows-port-dialog.png, docs/windows-main-window.png and docs/windows-main-window-2x.png"
    exit 0
fi

# The driver finds the controls through the accessibility bus.
with_screen_reader /usr/bin/python3 -u scripts/screenshots.py "$bin" "$docs" 2>&1 \
    | grep -v -e "^dbus-daemon" -e "SpiRegistry daemon"
echo "Wrote docs/main-window.png, docs/port-dialog.png, docs/main-window-2x.png and their -dark variants"
