#!/usr/bin/env bash
# Proves the Windows build under Wine, driven as a person would drive it:
#   - installs ombrix-<version>-win64.exe silently (/S) into a fresh Wine prefix,
#     checks the Start-menu entry, the uninstaller and that every DLL in the
#     installed folder is one the program loads;
#   - records what port discovery lists (build-win/bin/listports.exe);
#   - starts the installed ombrix.exe on a virtual X server with the computer's
#     time zone set to Europe/Stockholm, and a simulated lock on COM1;
#   - an action before any port is chosen: discovery finds no lock;
#   - Ctrl+P, COM9, Enter, an action: the five-line message naming COM9;
#   - Ctrl+P, COM1, Enter, then a click on each of the four buttons: every
#     command reaches the simulated lock whole and in order, the first clock
#     setting in UTC and the second in local time;
#   - the lock hangs up: the next action says the connection was lost, and the
#     one after reaches a new lock on COM1;
#   - Alt+F4 closes the window and ends the program;
#   - the window once more at 200 % (Windows' 192 dpi).
# Each status is read off the screen by OCR (Tesseract, Swedish) and compared
# with the text the program should show. Screenshots, OCR text, the locks'
# records and the program's output are left in $OMBRIX_WINE_OUT (default
# build-win/wine-check/).
#
# Under Wine 8.0 (Debian 12) Qt 6.4's Windows serial code is not told when bytes
# arrive (see README, Windows): every command reaches the lock, but a reply
# reaches the program only when it happens to be waiting as the program's next
# write completes. So for each action the status must be one of the two the
# program shows: the lock's answer, or what it says when the lock does not
# answer (as on Linux with `locksim --silent`). Which one it was is printed.
#
# OMBRIX_WINE_DOCS=1 also copies the screenshots the README shows into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
zone=Europe/Stockholm

if [ -z "${OMBRIX_WINE_ZONED:-}" ]; then
    t0=$SECONDS
    scripts/setup.sh wine wine64 fonts-wine xvfb xdotool x11-utils imagemagick \
        tesseract-ocr tesseract-ocr-swe python3 tzdata util-linux
    [ -n "${OMBRIX_WINE_NO_BUILD:-}" ] || scripts/build-windows.sh
    build=${OMBRIX_BUILD_DIR:-build}
    if [ ! -x "$build/bin/locksim" ]; then
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$build" --target locksim -j2
    fi
    echo "check-windows: build took $((SECONDS - t0)) s"
    # A Windows computer keeps its time zone in its settings, and no TZ variable.
    # Wine takes the zone from the Linux side, and a TZ variable would also reach
    # the Windows program, whose C runtime reads TZ in a form of its own. So the
    # zone is set as the machine's own, in a mount namespace private to this check.
    [ "$(id -u)" -eq 0 ] || { echo "check-windows: needs root (for the private time zone)" >&2; exit 1; }
    exec env -u TZ OMBRIX_WINE_ZONED=1 OMBRIX_BUILD_DIR="$build" \
        unshare --mount -- bash -c 'mount --bind "$0" /etc/localtime && exec "$@"' \
        "/usr/share/zoneinfo/$zone" "$0" "$@"
fi

build=$OMBRIX_BUILD_DIR
out=${OMBRIX_WINE_OUT:-$root/build-win/wine-check}
installers=("$root"/build-win/package/ombrix-*-win64.exe)
[ ${#installers[@]} -eq 1 ] && [ -f "${installers[0]}" ] \
    || { echo "check-windows: expected one installer in build-win/package" >&2; exit 1; }
installer=${installers[0]}
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/ombrix-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or a browser, and Wine would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "check-windows: $*" >&2
    exit 1
}
stage_start=$SECONDS
stage() {
    echo "== $1 (after $((SECONDS - stage_start)) s)"
}

stage "virtual display and a fresh Wine prefix"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$work/display" || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
wine wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot failed: $(tail -5 "$work/wineboot.log")"
# A program that crashes leaves its backtrace on standard error, not in a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine cmd /c 'time /t' | tr -d '\r' | sed 's/^/    Windows says: /'
echo "    Linux says:   $(date '+%H:%M %Z')"

stage "silent install"
wine "$installer" /S || fail "the installer exited with $?"
wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/Ombrix"
for f in ombrix.exe ombrix.qml ombrix_symbol_72.png qt.conf platforms/qwindows.dll Uninstall.exe; do
    [ -f "$dir/$f" ] || fail "the installer left no $f in C:\\Program Files\\Ombrix"
done
menu=$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" -name 'Ombrix.lnk' | head -n1)
[ -n "$menu" ] || fail "no Start-menu entry Ombrix.lnk"
echo "    Start menu: ${menu#*Start Menu/Programs/}"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ombrix' /v UninstallString \
    2>/dev/null | tr -d '\r' | grep -q 'Uninstall.exe' || fail "no uninstaller registered"
(cd "$dir" && find . -type f | sort) >"$out/installed-files.txt"
size=$(du -sb --exclude=Uninstall.exe "$dir" | cut -f1)
echo "    installed: $(wc -l <"$out/installed-files.txt") files (with the uninstaller)," \
     "$((size / 1024)) KiB without it (list: installed-files.txt)"

stage "what port discovery lists"
WINEPATH='C:\Program Files\Ombrix' wine "$root/build-win/bin/listports.exe" | tr -d '\r' \
    | tee "$out/discovery.txt" | sed 's/^/    /'
echo "    (name, description, hardware id; tab-separated in discovery.txt)"

# The simulated locks. Each prints its pseudo-terminal, and writes every command
# it receives, as received less the CR, as one line of lock<N>.commands.
sims=0
start_lock() {
    sims=$((sims + 1))
    lock_log=$out/lock$sims.commands
    : >"$lock_log"
    "$root/$build/bin/locksim" --log "$lock_log" >"$work/lock$sims.port" 2>"$out/lock$sims.log" &
    pids+=($!)
    lock_pid=$!
    for _ in $(seq 50); do grep -q . "$work/lock$sims.port" && break; sleep 0.1; done
    lock_pty=$(head -n1 "$work/lock$sims.port")
    [ -n "$lock_pty" ] || die "the simulated lock gave no port"
}
# COM1 is what HKLM\Software\Wine\Ports says, and Wine's device manager links
# dosdevices/com1 to it when its server starts; the link is set as well, for a
# lock that replaces another while Wine runs.
link_com1() {
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$1" /f >/dev/null 2>&1
    ln -sfn "$1" "$WINEPREFIX/dosdevices/com1"
}
commands() {
    cat "$1"
}

# The status area, read by OCR. The layout puts it below the four buttons (16 px
# margin, 4 x 44 px buttons 10 px apart, 10 + 6 px above it) and above the
# Ctrl+P link (about 50 px from the bottom).
shot() {
    import -window "$wid" -strip "$out/$1.png"
}
read_status() {
    local name=$1 w h
    shot "$name"
    read -r w h < <(identify -format '%w %h\n' "$out/$name.png")
    convert "$out/$name.png" -crop "$((w - 32 * scale))x$((h - 288 * scale))+$((16 * scale))+$((238 * scale))" \
        +repage -resize "$((300 / scale))%" -colorspace Gray "$work/status.png"
    tesseract "$work/status.png" - -l swe --psm 6 2>/dev/null >"$out/$name.txt"
}
# status_is NAME EXPECTED...: waits up to 10 s for the status to read as one of
# the EXPECTED texts. "*" in one stands for a text of its own (an error message
# of Wine's, a time).
status_is() {
    local name=$1 expected
    shift
    for _ in $(seq 8); do
        kill -0 "$app" 2>/dev/null || die "the program ended unasked before \"$name\": $(grep -m1 'Unhandled' "$out"/ombrix-stderr*.txt)"
        read_status "$name"
        for expected in "$@"; do
            if python3 "$root/tests/wine/sametext.py" "$expected" "$out/$name.txt"; then
                echo "    status ok: $name: $(head -n1 <<<"$expected")"
                return 0
            fi
        done
        sleep 0.5
    done
    fail "status $name reads:"
    sed 's/^/      | /' "$out/$name.txt" >&2
    echo "      expected one of:" >&2
    printf '%s\n--\n' "$@" | sed 's/^/      | /' >&2
}
# wait_commands LOG N: waits up to 15 s for the lock to have received N commands.
wait_commands() {
    for _ in $(seq 150); do
        [ "$(commands "$1" | wc -l)" -ge "$2" ] && return 0
        sleep 0.1
    done
    fail "the lock received $(commands "$1" | wc -l) commands, not $2"
}
# press N: a click on the N-th button (1..4), as a person would: in the middle,
# the buttons being 44 px high and 10 px apart below a 16 px margin.
press() {
    local w
    w=$(xdotool getwindowgeometry "$wid" | awk '/Geometry:/ { sub("x.*", "", $2); print $2 }')
    xdotool mousemove --window "$wid" "$((w / 2))" "$(( (16 + 22 + ($1 - 1) * 54) * scale ))" click 1
    sleep 0.2
    # Out of the way again, so that no button is drawn hovered in a screenshot.
    xdotool mousemove --window "$wid" 2 2
}
port_dialog() {
    xdotool key ctrl+p
    sleep 1
    xdotool key ctrl+a
    xdotool type --delay 30 "$1"
    sleep 0.3
    [ -z "${2:-}" ] || shot "$2"
    xdotool key Return
    sleep 0.5
}

start_program() {
    WINEDEBUG=+loaddll wine "$dir/ombrix.exe" >"$out/ombrix-stdout$1.txt" 2>"$out/ombrix-stderr$1.txt" &
    app=$!
    pids+=("$app")
    # Searched again and again rather than with --sync: Wine makes and drops
    # windows of its own meanwhile, and one that goes while xdotool looks at it
    # ends that search with an X error.
    wid=
    for _ in $(seq 120); do
        wid=$(xdotool search --onlyvisible --name '^Ombrix' 2>/dev/null | head -n1) || true
        [ -n "$wid" ] && break
        sleep 0.5
    done
    [ -n "$wid" ] || die "the window did not appear"
    title=$(xdotool getwindowname "$wid")
    [ "$title" = "Ombrix 1.1.1" ] || fail "the window is titled \"$title\""
    sleep 2 # first paint
    xdotool windowfocus --sync "$wid"
}

checkCable='Kontrollera att kabeln är ansluten samt att batterierna inte är slut (Vaknar låset vid knapptryckning?).'
pressCtrlP='Tryck CTRL+P för att manuelt välja vilken comport som ska användas.'
# With or without the lock's date and time after "är".
lockTime='Tiden i låset är *
Observera att lås av typen QVA530/QVA540 ska vara inställda på UTC (±0)
Lås av typen QVA186 ska vara inställda på lokal tid'
clockSet='Klockan ställd till: *
Din dator har tidszonen: +0100'
[ "$(date +%z)" = "+0100" ] || clockSet=${clockSet/+0100/$(date +%z)}

stage "the program, 100 %"
start_lock
link_com1 "$lock_pty"
scale=1
start_program ""
shot window-greeting

# Discovery: COM1 under Wine has no description a lock's port would have.
press 1
status_is no-lock "Kunde inte hitta lås.
$checkCable
$pressCtrlP"

port_dialog COM9 port-dialog-com9
press 2
status_is wrong-port "Kunde inte ansluta till enheten på COM9.
Fick error: *
Kontrollera att detta är korrekt comport.
Kontrollera även att kabeln är ansluten samt att batterierna inte är slut (Vaknar låset vid knapptryckning?).
$pressCtrlP"
[ "$(commands "$lock_log" | wc -l)" -eq 0 ] || fail "commands reached the lock before COM1 was chosen"

stage "the four actions on COM1"
port_dialog COM1 port-dialog
press 1
wait_commands "$lock_log" 2
status_is check-time "$lockTime"
press 2
wait_commands "$lock_log" 3
status_is check-serial "Serienummer: 1234567" "Kunde inte läsa serienumret.
$checkCable"
press 3
wait_commands "$lock_log" 6
utc_seen=$(date +%s)
status_is set-utc "$clockSet" "Fel tid i enhet"
press 4
wait_commands "$lock_log" 9
local_seen=$(date +%s)
status_is set-local "$clockSet" "Fel tid i enhet"
python3 - "$lock_log" "$utc_seen" "$local_seen" "$zone" <<'EOF' || fail "the lock's record is not as it should be"
import sys, datetime, zoneinfo
got = open(sys.argv[1]).read().splitlines()
utc_seen, local_seen, zone = int(sys.argv[2]), int(sys.argv[3]), zoneinfo.ZoneInfo(sys.argv[4])
want = ["Time?", "Date?", "SerNo?", "LightSaveFunc=0", "Time=*", "Time?", "LightSaveFunc=1", "Time=*", "Time?"]
ok = len(got) == len(want) and all(w == g or (w == "Time=*" and g.startswith("Time=")) for w, g in zip(want, got))
if not ok:
    print("    lock 1 received:", got, "\n    expected:", want)
    sys.exit(1)
def sent(command, tz, seen):
    at = datetime.datetime.strptime(command, "Time=%y-%m-%d,%H:%M:%S").replace(tzinfo=tz)
    late = seen - at.timestamp()
    print(f"    {command} ({'UTC' if tz is datetime.timezone.utc else sys.argv[4]}), seen {late:.0f} s later")
    return 0 <= late <= 4
utc_ok = sent(got[4], datetime.timezone.utc, utc_seen)
local_ok = sent(got[7], zone, local_seen)
print("    lock 1 received, in order:", ", ".join(got))
sys.exit(0 if utc_ok and local_ok else 1)
EOF

stage "hang-up, then a new lock on COM1"
kill "$lock_pid"
wait "$lock_pid" 2>/dev/null || true
press 2
status_is hang-up "Anslutningen till låset bröts.
Fick error: *
$checkCable
$pressCtrlP"
[ "$(commands "$lock_log" | wc -l)" -eq 9 ] || fail "the hung-up lock received more"
start_lock
link_com1 "$lock_pty"
press 1
wait_commands "$lock_log" 2
status_is new-lock "$lockTime"
[ "$(commands "$lock_log" | paste -sd,)" = "Time?,Date?" ] \
    || fail "the new lock received: $(commands "$lock_log" | paste -sd,)"

stage "closing the window"
xdotool key --window "$wid" alt+F4
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
    fail "the program still runs 10 s after its window was closed"
else
    wait "$app" && code=0 || code=$?
    [ "$code" -eq 0 ] || fail "the program exited with $code"
    echo "    the program ended (exit code $code)"
fi
sed -n 's/.*Loaded L"C:\\\\Program Files\\\\Ombrix\\\\\([^"]*\)".*/\1/p' "$out/ombrix-stderr.txt" \
    | sed 's/\\\\/\//g' | sort -u >"$out/loaded-dlls.txt"
sed 's/^\.\///' "$out/installed-files.txt" | grep -i '\.dll$' | grep -vx 'Uninstall.exe' \
    | while read -r f; do grep -qixF "$f" "$out/loaded-dlls.txt" || echo "$f"; done >"$work/unused"
[ ! -s "$work/unused" ] || fail "installed but never loaded: $(paste -sd' ' "$work/unused")"
echo "    every installed DLL was loaded ($(wc -l <"$out/loaded-dlls.txt") DLLs and plugins)"

stage "the program, 200 %"
# Windows' 200 % is 192 dots per inch; Qt scales the window by it.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
wineserver -k
wineserver -w
link_com1 "$lock_pty"
scale=2
start_program -2x
shot window-greeting-2x
read -r w h < <(identify -format '%w %h\n' "$out/window-greeting-2x.png")
[ "$w" -ge 1000 ] || fail "at 200 % the window is $w px wide"
port_dialog COM1 port-dialog-2x
press 1
wait_commands "$lock_log" 4
status_is check-time-2x "$lockTime"
xdotool key --window "$wid" alt+F4
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done

if [ -n "${OMBRIX_WINE_DOCS:-}" ]; then
    cp "$out/window-greeting.png" "$root/docs/windows-main-window.png"
    cp "$out/port-dialog.png" "$root/docs/windows-port-dialog.png"
    cp "$out/window-greeting-2x.png" "$root/docs/windows-main-window-2x.png"
    echo "Wrote docs/windows-main-window.png, docs/windows-port-dialog.png and docs/windows-main-window-2x.png"
fi

for log in "$out"/ombrix-stderr*.txt; do
    ! grep -q 'Unhandled \(page fault\|exception\)' "$log" \
        || fail "the program crashed: $(grep -m1 'Unhandled' "$log") (backtrace in $(basename "$log"))"
done

stage "done"
echo "Screenshots, OCR text and the locks' records: $out"
if [ "$failures" -ne 0 ]; then
    echo "check-windows: $failures check(s) failed" >&2
    exit 1
fi
echo "check-windows: all checks passed"
