#!/usr/bin/env bash
# Takes the README's screenshots on a virtual X server, with the simulated lock on
# the other end of the cable, in a light and a dark desktop theme:
#   docs/port-dialog.png            the Ctrl+P dialog: the ports listed, the lock's typed in
#   docs/main-window.png            the window after both clocks were set
#   docs/main-window-2x.png         the same at 200 % scaling (QT_SCALE_FACTOR=2)
#   docs/*-dark.png, *-dark-2x.png  the same three under GNOME's dark Adwaita theme
# scripts/screenshots.py drives the window as a person would (Ctrl+P, the port,
# Enter, then a click on each of the four buttons in turn) and reads what it
# waits for from the accessibility tree, as the end-to-end suite does.
#
# The Windows screenshots come from the end-to-end suite under Wine:
#   OMBRIX_E2E_DOCS=1 scripts/e2e.sh --wine windows_start windows_clock_set windows_at_200
#
# Builds the program and the simulated lock in $OMBRIX_BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh xvfb xdotool imagemagick qt6-gtk-platformtheme dbus at-spi2-core \
    python3-pyatspi gir1.2-atspi-2.0
build=${OMBRIX_BUILD_DIR:-build}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ombrix locksim
bin=$(realpath "$build/bin")
docs=$PWD/docs
mkdir -p "$docs"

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
