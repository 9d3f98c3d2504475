# Sourced by scripts/e2e.sh and scripts/screenshots.sh: a desktop of their own.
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
