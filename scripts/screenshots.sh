#!/usr/bin/env bash
# Takes the README's screenshots on a virtual X server, with the simulated lock on
# the other end of the cable, in a light and a dark desktop theme:
#   docs/port-dialog.png            the Ctrl+P dialog: the ports listed, the lock's typed in
#   docs/main-window.png            the window after both clocks were set
#   docs/main-window-2x.png         the same at 200 % scaling (QT_SCALE_FACTOR=2)
#   docs/*-dark.png, *-dark-2x.png  the same three under GNOME's dark Adwaita theme
# It drives the window as a person would: Ctrl+P, the port, Enter, then a click on
# each of the four buttons in turn.
#
# Light is Qt's own palette (no platform theme). Dark is what a GNOME user with the
# dark theme gets: Qt's GTK 3 platform theme (QT_QPA_PLATFORMTHEME=gtk3) reading
# GTK_THEME=Adwaita:dark; the program sees it only through the palette.
#
# The dialog shows the ports this machine lists, as it would for anyone. The
# simulated lock's pseudo-terminal is not one of them: its name is typed in.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh xvfb xdotool imagemagick qt6-gtk-platformtheme
scripts/build.sh
bin=$(realpath "${OMBRIX_BUILD_DIR:-build}/bin")
docs=$PWD/docs
mkdir -p "$docs"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "screenshots: $*" >&2
    exit 1
}

# A display of our own on the first free number; no window manager, so the window
# sits at the top left and a capture of it holds exactly its content.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
# No desktop's settings leak in: each shot names its theme itself.
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_QUICK_CONTROLS_STYLE GTK_THEME XDG_CURRENT_DESKTOP
export XDG_CONFIG_HOME="$work/config"
# The local-time setting shows the computer's zone: show the one our users have.
export TZ=Europe/Stockholm
unset WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Clock settings print the lock's time and the computer's, one line each: two
# more such lines mean the setting has finished.
times_printed() {
    grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2}$' "$work/ombrix.log" || true
}

wait_for_times() {
    for _ in $(seq 100); do
        [ "$(times_printed)" -ge "$1" ] && return 0
        sleep 0.1
    done
    cat "$work/ombrix.log" >&2
    fail "the clock setting did not finish"
}

# Runs the window in theme $1 (light or dark) at scale $2 against a fresh
# simulated lock, enters the lock's port, presses the four buttons and saves the
# window as $3. With $4 it also saves the dialog, port typed, as $4.
shoot() {
    local theme=$1 scale=$2 main=$3 dialog=${4:-}
    local look=()
    [ "$theme" = light ] || look=(QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark)
    "$bin/locksim" >"$work/port" 2>/dev/null &
    local sim=$!
    pids+=("$sim")
    for _ in $(seq 50); do grep -q . "$work/port" && break; sleep 0.1; done
    local port
    port=$(head -n1 "$work/port")
    [ -n "$port" ] || fail "the simulated lock gave no port"

    env "${look[@]}" QT_SCALE_FACTOR="$scale" "$bin/ombrix" >"$work/ombrix.log" 2>&1 &
    local app=$!
    pids+=("$app")
    # --onlyvisible: Qt also keeps a hidden 3x3 helper window under the same name.
    local wid
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ombrix' | head -n1) \
        || fail "the window did not appear"
    sleep 1 # first paint
    xdotool windowfocus --sync "$wid"

    xdotool key ctrl+p
    sleep 0.5
    xdotool type --delay 20 "$port"
    sleep 0.3
    [ -z "$dialog" ] || import -window "$wid" -strip "$docs/$dialog"
    xdotool key Return
    sleep 0.3
    # Should one Ctrl+P have opened a second dialog beneath the first, Escape
    # dismisses it; with none open it does nothing.
    xdotool key Escape
    sleep 0.3

    # The buttons stand at the top of the window, 44 px high and 10 px apart,
    # below a 16 px margin (ombrix.qml); at a scale the window is that much bigger.
    local width height x
    read -r width height < <(xdotool getwindowgeometry "$wid" | awk '/Geometry:/ { sub("x", " ", $2); print $2 }')
    x=$((width / 2))
    click() {
        xdotool mousemove --window "$wid" "$x" "$(( (16 + 22 + $1 * 54) * scale ))" click 1
    }
    click 0 # Visa tid i låset
    sleep 0.5
    click 1 # Visa serienummer
    sleep 0.5
    local before
    before=$(times_printed)
    click 2 # QVA530/QVA540, UTC
    wait_for_times $((before + 2))
    click 3 # QVA186, local time
    wait_for_times $((before + 4))
    # Out of the way, so no button is drawn hovered.
    xdotool mousemove --window "$wid" "$x" "$((height - 4))"
    sleep 0.5
    grep -q . "$work/ombrix.log" && sed 's/^/    ombrix: /' "$work/ombrix.log"
    import -window "$wid" -strip "$docs/$main"

    kill "$app" "$sim"
    wait "$app" "$sim" 2>/dev/null || true
}

shoot light 1 main-window.png port-dialog.png
shoot light 2 main-window-2x.png
shoot dark 1 main-window-dark.png port-dialog-dark.png
shoot dark 2 main-window-dark-2x.png
echo "Wrote docs/main-window.png, docs/port-dialog.png, docs/main-window-2x.png and their -dark variants"
