#!/usr/bin/env bash
# The end-to-end suite: the real program on a virtual X display (Xvfb) with the
# X server's key repeat on and the accessibility bus running as it does when a
# screen reader is in use from the start, driven by tests/e2e/run.py through
# xdotool, AT-SPI and xclip against the simulated lock.
#
#   scripts/e2e.sh [NAME...]      every scenario, or those whose names contain NAME
#
# Builds the program and the simulated lock in $OMBRIX_BUILD_DIR (default build/);
# OMBRIX_E2E_BIN names a folder holding a program and locksim already built
# instead. The log is <build>/e2e/e2e.log; a failing scenario leaves a
# screenshot, the program's output and the lock's log in <build>/e2e/<scenario>/.
# The last line printed is "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh xvfb xdotool xclip x11-xserver-utils imagemagick dbus at-spi2-core \
    python3-pyatspi gir1.2-atspi-2.0
build=${OMBRIX_BUILD_DIR:-build}
if [ -n "${OMBRIX_E2E_BIN:-}" ]; then
    bin=$(realpath "$OMBRIX_E2E_BIN")
else
    cmake --preset default -B "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target ombrix locksim listports
    bin=$(realpath "$build/bin")
fi
out=$(realpath -m "$build/e2e")
mkdir -p "$out"

work=$(mktemp -d)
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own on the first free number, with no window manager: the
# window sits at the top left, and nothing but the program draws.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; echo "e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# Key repeat as a desktop has it: a held key repeats after 300 ms, 30 times a second.
xset r on
xset r rate 300 30

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME="$work/home"
mkdir "$HOME"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS

# A session bus of its own; the accessibility bus is started on it and told that
# a screen reader is running, before the program starts (Qt reads that once, at start).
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
    exec /usr/bin/python3 -u tests/e2e/run.py "$@"
' e2e "$bin" "$out" "$@" 2> >(grep -v -e "^dbus-daemon" -e "SpiRegistry daemon" >&2) | tee "$out.log"
status=${PIPESTATUS[0]}
mv "$out.log" "$out/e2e.log"
exit "$status"
