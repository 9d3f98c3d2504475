#!/usr/bin/env bash
# The end-to-end suite: the real program on a virtual X display (Xvfb) with the
# X server's key repeat on and the accessibility bus running as it does when a
# screen reader is in use from the start, driven by tests/e2e/run.py through
# xdotool, AT-SPI and xclip against the simulated lock.
#
#   scripts/e2e.sh [NAME...]         every scenario, or those whose names contain NAME
#   scripts/e2e.sh --wine [NAME...]  the same for the Windows build under Wine 10
#
# Builds the program and the simulated lock in $OMBRIX_BUILD_DIR (default build/);
# OMBRIX_E2E_BIN names a folder holding a program and locksim already built
# instead. The log is <build>/e2e/e2e.log; a failing scenario leaves a
# screenshot, the program's output and the lock's log in <build>/e2e/<scenario>/.
# The last line printed is "N passed, N failed".
#
# The discovery scenarios need root: on Linux the ports are made in the
# program's own mount namespace (tests/fakeport/fakeport-linux.sh); without root
# they are skipped, and said to be.
#
# --wine (root): installs build-win/package/ombrix-<version>-win64.exe (made by
# scripts/build-windows.sh; OMBRIX_E2E_NO_BUILD=1 takes the one there) silently
# into a fresh prefix of Wine 10 (scripts/wine10.sh), with the computer's time
# zone Europe/Stockholm, and drives the installed program with keys, mouse and
# the clipboard (tests/e2e/wine.py); no accessibility tree, so the scenarios that
# need one are left out. The log is <build>/e2e-wine/e2e.log. (The README's
# pictures come from scripts/screenshots.sh, --wine for the Windows ones.)
set -euo pipefail
cd "$(dirname "$0")/.."
platform=linux
if [ "${1:-}" = --wine ]; then
    platform=wine
    shift
fi

scripts/setup.sh xvfb xdotool xclip x11-xserver-utils imagemagick dbus at-spi2-core \
    python3-pyatspi gir1.2-atspi-2.0 util-linux
build=${OMBRIX_BUILD_DIR:-build}
if [ -n "${OMBRIX_E2E_BIN:-}" ]; then
    bin=$(realpath "$OMBRIX_E2E_BIN")
else
    scripts/configure.sh default "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target ombrix locksim listports
    bin=$(realpath "$build/bin")
fi

. scripts/wine-prefix.sh
if [ "$platform" = wine ] && [ -z "${OMBRIX_E2E_ZONED:-}" ]; then
    export OMBRIX_E2E_BIN="$bin" OMBRIX_BUILD_DIR="$build"
    wine_zoned_again e2e OMBRIX_E2E_ZONED "$([ -n "${OMBRIX_E2E_NO_BUILD:-}" ] || echo build)" "$@"
fi
out=$(realpath -m "$build/e2e")
[ "$platform" = linux ] || out=$(realpath -m "$build/e2e-wine")
mkdir -p "$out"

work=$(mktemp -d)
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. scripts/virtual-display.sh
virtual_display "$work" 1280x1024 e2e
# Key repeat as a desktop has it: a held key repeats after 300 ms, 30 times a second.
xset r on
xset r rate 300 30

if [ "$platform" = wine ]; then
    cleanup_wine() { wineserver -k 2>/dev/null || true; cleanup; }
    trap cleanup_wine EXIT
    t0=$SECONDS
    wine_program_prefix "$work" "$out/wineserver.log"
    echo "e2e: Wine's prefix with the program installed in $((SECONDS - t0)) s ($(wine --version))"
    # A failing run must not end this script before its log is moved (set -e).
    status=0
    /usr/bin/python3 -u tests/e2e/run.py --platform wine "$bin" "$out" "$@" 2>&1 | tee "$out.log" || status=$?
    mv "$out.log" "$out/e2e.log"
    exit "$status"
fi

# Debian's python3, which has pyatspi, whatever python3 comes first on PATH.
# A failing run must not end this script before its log is moved (set -e).
status=0
with_screen_reader /usr/bin/python3 -u tests/e2e/run.py "$bin" "$out" "$@" \
    2> >(grep -v -e "^dbus-daemon" -e "SpiRegistry daemon" >&2) | tee "$out.log" || status=$?
mv "$out.log" "$out/e2e.log"
exit "$status"
