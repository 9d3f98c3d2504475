# Sourced by scripts/e2e.sh and scripts/screenshots.sh: a desktop of their own,
# with a screen reader running.
#
#   virtual_display WORK WIDTHxHEIGHT NAME
#
# starts Xvfb on the first free display number, with no window manager (a
# window sits at the top left, and nothing but the program draws), and exports
# DISPLAY; its process id is left in xvfb, for the caller's cleanup. A
# runtime folder and a home of their own are made in WORK, so that no setting
# of the desktop this runs from leaks in, and neither Wayland nor a session
# or accessibility bus of it is seen. NAME heads the message when Xvfb fails.
virtual_display() {
    local work=$1 size=$2 name=$3
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    for _ in $(seq 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
    grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; echo "$name: Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$work/display")"
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    export HOME="$work/home"
    mkdir "$HOME"
    unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
}

#   with_screen_reader COMMAND [ARG...]
#
# runs COMMAND on a session bus of its own, whose accessibility bus is started
# and told that a screen reader is running before COMMAND starts (Qt reads that
# once, at start), as it is for a person who uses one from the start.
with_screen_reader() {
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
        exec "$@"
    ' with_screen_reader "$@"
}
