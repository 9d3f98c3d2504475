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
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ombrix locksim
bin=$(realpath "$build/bin")
docs=$PWD/docs
mkdir -p "$docs"

if [ "$platform" = wine ] && [ -z "${OMBRIX_SCREENSHOTS_ZONED:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "screenshots: --wine needs root (Wine's chroot, the private time zone)" >&2; exit 1; }
    export OMBRIX_WINE10_ROOT=${OMBRIX_WINE10_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix/wine10}
    scripts/wine10.sh
    [ -n "${OMBRIX_SCREENSHOTS_NO_BUILD:-}" ] || scripts/build-windows.sh >/dev/null
    mkdir -p build-win/ptymodem
    gcc -O2 -Wall -Wextra -Werror -shared -fPIC -o build-win/ptymodem/ptymodem.so tests/wine/ptymodem.c -ldl
    # Wine takes the computer's time zone from the Linux side: the one our users
    # have, in a private mount namespace.
    exec env -u TZ OMBRIX_SCREENSHOTS_ZONED=1 OMBRIX_BUILD_DIR="$build" \
        unshare --mount --propagation private -- bash -c 'mount --bind "$0" /etc/localtime && exec "$@"' \
        /usr/share/zoneinfo/Europe/Stockholm "$0" --wine "$@"
fi

work=$(mktemp -d)
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own on the first free number; no window manager, so the window
# sits at the top left and a capture of it holds exactly its content.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME="$work/home"
mkdir "$HOME"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS

if [ "$platform" = wine ]; then
    . scripts/wine-prefix.sh
    cleanup_wine() { wineserver -k 2>/dev/null || true; cleanup; }
    trap cleanup_wine EXIT
    wine_program_prefix "$work" "$work/wineserver.log"
    /usr/bin/python3 -u scripts/screenshots.py --platform wine "$bin" "$docs"
    echo "Wrote docs/windows-port-dialog.png, docs/windows-main-window.png and docs/windows-main-window-2x.png"
    exit 0
fi

# A session bus of our own; the accessibility bus is started on it and told that a
# screen reader is running, before the program starts (Qt reads that once, at start).
# Debian's python3, which has pyatspi, whatever python3 comes first on PATH.
dbus-run-session -- bash -c '
    set -euo pipefail
    /usr/bin/python3 -c "
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.call_sync(\"org.a11y.Bus\", \"/org/a11y/bus\", \"org.freedesktop.DBus.Properties\", \"Set\",
              GLib.Variant(\"(ssv)\", (\"org.a11y.Status\", \"ScreenReaderEnabled\", GLib.Variant(\"b\", True))),
              None, Gio.DBusCallFlags.NONE, 10000, None)
"
    exec /usr/bin/python3 -u scripts/screenshots.py "$@"
' screenshots "$bin" "$docs" 2>&1 | grep -v -e "^dbus-daemon" -e "SpiRegistry daemon"
echo "Wrote docs/main-window.png, docs/port-dialog.png, docs/main-window-2x.png and their -dark variants"
