#!/usr/bin/env bash
# Proves the Windows build under Wine 10 (Debian 13's, from scripts/wine10.sh),
# with simulated locks on COM ports, as a person would drive it:
#   - installs ombrix-<version>-win64.exe silently (/S) into a fresh Wine prefix,
#     checks the Start-menu entry, the uninstaller and that every DLL in the
#     installed folder is one the program loads;
#   - records what port discovery lists (build-win/bin/listports.exe);
#   - runs the lock tests built for Windows (tests/lock/tst_connection.cpp and
#     tst_exchanges.cpp, with the locks served from Linux by lockserver);
#   - starts the installed ombrix.exe with the computer's time zone set to
#     Europe/Stockholm, presses its buttons and reads every status it shows,
#     which must be exactly the text the lock's answer (or its silence, or the
#     system's error) calls for; then closes it with Alt+F4 (exit code 0);
#   - the window once more at 200 % (Windows' 192 dpi);
#   - a crash is the program's only when its process is the program's
#     (tests/wine/winecrash.py): Wine's own services write their crashes to the
#     same output, and those are notes. A program built to crash
#     (tests/wine/crashme.c) shows that the verdict still sees a real one.
# The statuses are read as a person copies them: a click in the status area,
# Ctrl+A, Ctrl+C, and the clipboard (which Wine shares with the X server) read
# with xclip. A table "action | status read | expected | match" ends the log.
# Screenshots, the statuses, the locks' records, the tests' and the program's
# output are left in $OMBRIX_WINE_OUT (default build-win/wine-check/).
#
# Wine learns of bytes arriving on a serial port only when it can read the
# port's modem lines, which a pseudo-terminal lacks; tests/wine/ptymodem.c,
# preloaded into Wine, gives it those of a cable (see README, Windows).
# OMBRIX_WINE_NO_PTYMODEM=1 leaves it out (to see the program meet a serial layer
# that reports odd errors and delivers bytes late).
#
# OMBRIX_WINE_DOCS=1 also copies the screenshots the README shows into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
zone=Europe/Stockholm

if [ -z "${OMBRIX_WINE_ZONED:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "check-windows: needs root (Wine's chroot, the private time zone)" >&2; exit 1; }
    t0=$SECONDS
    scripts/setup.sh xvfb xdotool x11-utils xclip imagemagick python3 tzdata util-linux gcc libc6-dev
    echo "check-windows: packages took $((SECONDS - t0)) s"
    t0=$SECONDS
    scripts/wine10.sh
    echo "check-windows: Wine 10's chroot took $((SECONDS - t0)) s" \
         "($(du -sh "${OMBRIX_WINE10_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix/wine10}" | cut -f1))"
    t0=$SECONDS
    [ -n "${OMBRIX_WINE_NO_BUILD:-}" ] || scripts/build-windows.sh
    echo "check-windows: the Windows build and installer took $((SECONDS - t0)) s"
    t0=$SECONDS
    build=${OMBRIX_BUILD_DIR:-build}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target locksim lockserver -j2
    mkdir -p build-win/ptymodem
    gcc -O2 -Wall -Wextra -Werror -shared -fPIC -o build-win/ptymodem/ptymodem.so tests/wine/ptymodem.c -ldl
    mkdir -p build-win/crashme
    x86_64-w64-mingw32-gcc -O0 -Wall -Werror -o build-win/crashme/crashme.exe tests/wine/crashme.c
    echo "check-windows: the simulated locks took $((SECONDS - t0)) s"
    # A Windows computer keeps its time zone in its settings, and no TZ variable.
    # Wine takes the zone from the Linux side, and a TZ variable would also reach
    # the Windows program, whose C runtime reads TZ in a form of its own. So the
    # zone is set as the machine's own, in a mount namespace private to this check.
    exec env -u TZ OMBRIX_WINE_ZONED=1 OMBRIX_BUILD_DIR="$build" \
        unshare --mount --propagation private -- bash -c 'mount --bind "$0" /etc/localtime && exec "$@"' \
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
# No Mono or Gecko: nothing here needs .NET or a browser, and Wine would ask. No
# menu entries for the desktop either: their maker was seen to stay for ever.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The repository is seen in Wine's chroot at its own path.
export OMBRIX_WINE10_BIND=$root
[ -n "${OMBRIX_WINE_NO_PTYMODEM:-}" ] || export OMBRIX_WINE10_PRELOAD=$root/build-win/ptymodem/ptymodem.so
wine() { "$root/scripts/wine10.sh" wine "$@"; }
wineserver() { "$root/scripts/wine10.sh" wineserver "$@"; }
# Waits for every Windows process to end, for a minute at most.
wine_idle() {
    timeout 60 "$root/scripts/wine10.sh" wineserver -w \
        || { echo "    (Wine's processes still ran after 60 s: ended)"; wineserver -k; }
}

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
# A program that crashes leaves its backtrace on its output, not in a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
# No HID, USB or Bluetooth bus: their device service starts with every start of
# Wine's server, nothing here needs it, and it was seen to crash doing so.
wine regedit /S "$root/tests/wine/no-device-buses.reg"
wineserver -k
wine_idle
echo "    $(wine --version)"
wine cmd /c 'time /t' | tr -d '\r' | sed 's/^/    Windows says: /'
echo "    Linux says:   $(date '+%H:%M %Z')"

# crash_verdict PROGRAM LOG...: says what crashed in a run of PROGRAM, whose
# output and error are LOG...; fails when PROGRAM itself did.
crash_verdict() {
    local verdict code=0
    verdict=$(python3 "$root/tests/wine/winecrash.py" "$@") || code=$?
    [ -z "$verdict" ] || printf '%s\n' "$verdict" | sed 's/^/    /'
    [ "$code" -eq 0 ] || fail "$1 crashed (backtrace in $(basename -a "${@:2}" | paste -sd' '))"
}

stage "a program's own crash is told from Wine's"
# Every run of a program is made with +pid, so each trace line names its process.
WINEDEBUG=+pid,+loaddll wine "$root/build-win/crashme/crashme.exe" >"$out/crashme-stdout.txt" 2>"$out/crashme-stderr.txt" \
    && fail "crashme.exe exited with 0"
python3 "$root/tests/wine/winecrash.py" crashme.exe "$out"/crashme-std*.txt | sed 's/^/    as crashme.exe: /' \
    && fail "a crash of the program itself was not told as its own"
# The same crash, when the program is another: a note, as for Wine's own.
python3 "$root/tests/wine/winecrash.py" ombrix.exe "$out"/crashme-std*.txt | sed 's/^/    as ombrix.exe: /' \
    || fail "another process's crash was taken for the program's"

stage "silent install"
wine "$installer" /S || fail "the installer exited with $?"
wine_idle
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

# Every COM port the check uses is a link in $ports, made once here: Wine links
# dosdevices/comN to it when its server starts (HKLM\Software\Wine\Ports), and a
# lock is put on a port, or replaced, by changing the link in $ports alone.
# (Wine 10's server was seen to fail when its dosdevices folder changed while it ran.)
ports=$work/ports
mkdir -p "$ports"
{
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in 1 2 3 4 $(seq 10 40); do printf '"COM%d"="%s/com%d"\n' "$n" "$ports" "$n"; done
} >"$work/ports.reg"
wine regedit /S "$work/ports.reg"
wineserver -k
wine_idle
for n in 1 2 3 4 $(seq 10 40); do ln -sfn "$ports/com$n" "$WINEPREFIX/dosdevices/com$n"; done

stage "the lock tests, built for Windows"
# The same tests as on Linux; each simulated lock is made by lockserver on this
# side and reached on a COM port of its own (COM10 to COM40). The exchanges' test
# wants the computer in New York, as on Linux: the server, and Wine's server and
# the test with it, run in a mount namespace of their own that says so.
tests=$work/tests
mkdir -p "$tests"
qt_test_dll=$(find "$root/build-win-qt" -name Qt6Test.dll | head -n1)
[ -n "$qt_test_dll" ] || die "no Qt6Test.dll in build-win-qt"
cp "$root"/build-win/bin/tst_*.exe "$qt_test_dll" "$tests/"
export tests out ports
unshare --mount --propagation private -- bash -c '
    mount --bind /usr/share/zoneinfo/America/New_York /etc/localtime
    exec "$@"' run-tests bash -c '
    set -u
    root=$1 build=$2
    wine() { "$root/scripts/wine10.sh" wine "$@"; }
    "$root/$build/bin/lockserver" "$ports" >"$tests/server.port" 2>"$out/lockserver.log" &
    server=$!
    for _ in $(seq 50); do grep -q . "$tests/server.port" && break; sleep 0.1; done
    export OMBRIX_LOCKSERVER=$(head -n1 "$tests/server.port")
    export WINEPATH="C:\\Program Files\\Ombrix"
    failed=0
    for test in tst_connection tst_exchanges; do
        t0=$SECONDS
        # The results go to a file: the tests take standard output for a while.
        timeout 300 "$root/scripts/wine10.sh" wine "$tests/$test.exe" \
            -o "$(wine winepath -w "$out/$test.txt" 2>>"$out/wine-stderr.txt" | tr -d "\r"),txt" >"$out/$test.wine.txt" 2>&1
        code=$?
        tr -d "\r" <"$out/$test.txt" | grep -E "^(Totals|FAIL|QFATAL)" | sed "s/^/    $test: /"
        echo "    $test: exit code $code, $((SECONDS - t0)) s"
        [ "$code" -eq 0 ] || failed=1
    done
    "$root/scripts/wine10.sh" wineserver -k 2>>"$out/wine-stderr.txt"
    kill "$server"
    wait "$server"
    exit $failed
' run-tests "$root" "$build" || fail "a lock test failed under Wine (output in $out)"

# The simulated locks for the program. Each prints its pseudo-terminal, and writes
# every command it receives, as received less the CR, as one line of lock<N>.commands.
sims=0
start_lock() {
    sims=$((sims + 1))
    lock_log=$out/lock$sims.commands
    : >"$lock_log"
    "$root/$build/bin/locksim" --log "$lock_log" "$@" >"$work/lock$sims.port" 2>"$out/lock$sims.log" &
    pids+=($!)
    lock_pid=$!
    for _ in $(seq 50); do grep -q . "$work/lock$sims.port" && break; sleep 0.1; done
    lock_pty=$(head -n1 "$work/lock$sims.port")
    [ -n "$lock_pty" ] || die "the simulated lock gave no port"
}
# link_com N PTY: the lock on PTY is on COMN from now on.
link_com() {
    ln -sfn "$2" "$ports/com$1"
}
stop_lock() {
    kill "$1"
    wait "$1" 2>/dev/null || true
}

shot() {
    import -window "$wid" -strip "$out/$1.png"
}
# The status as a person copies it: a click in the status area (below the four
# buttons: a 16 px margin, 4 x 44 px buttons 10 px apart, then 16 px), Ctrl+A,
# Ctrl+C; then the clipboard, which Wine hands to X.
status_now() {
    local w
    w=$(xdotool getwindowgeometry "$wid" | awk '/Geometry:/ { sub("x.*", "", $2); print $2 }')
    xdotool mousemove --window "$wid" "$((w / 2))" "$(( (16 + 4 * 54 + 40) * scale ))" click 1
    xdotool key ctrl+a ctrl+c
    sleep 0.3
    xclip -o -selection clipboard 2>/dev/null | tr -d '\r'
    xdotool mousemove --window "$wid" 2 2
}
# status NAME ACTION EXPECTED [SECONDS]: waits at most SECONDS (10) for the
# status to read EXPECTED, exactly, and says what it read. Two actions in a row
# never expect the same text, so an answer that never came is not taken for one.
# Every outcome is a row of the table.
table=$out/statuses.md
printf '| action | status read | expected | match |\n|---|---|---|---|\n' >"$table"
cell() {
    local text=${1//|/\\|}
    printf '%s' "${text//$'\n'/ ⏎ }"
}
row() {
    printf '| %s | %s | %s | %s |\n' "$(cell "$1")" "$(cell "$2")" "$(cell "$3")" "$4" >>"$table"
}
status() {
    local name=$1 action=$2 expected=$3 most=${4:-10} got= started=$SECONDS
    while :; do
        kill -0 "$app" 2>/dev/null || die "the program ended unasked before \"$name\": $(python3 "$root/tests/wine/winecrash.py" ombrix.exe "$out"/ombrix-std*.txt)"
        got=$(status_now)
        [ "$got" = "$expected" ] && break
        if [ $((SECONDS - started)) -ge "$most" ]; then
            break
        fi
        sleep 0.3
    done
    took=$((SECONDS - started))
    shot "$name"
    printf '%s\n' "$got" >"$out/$name.status"
    local match=yes
    if [ "$got" != "$expected" ]; then
        match=no
        fail "status $name reads:"
        sed 's/^/      | /' "$out/$name.status" >&2
        echo "      expected:" >&2
        printf '%s\n' "$expected" | sed 's/^/      | /' >&2
    fi
    row "$action" "$got" "$expected" "$match"
    echo "    $match: $name, after ${took} s"
}
# wait_commands LOG N: waits up to 15 s for the lock to have received N commands.
wait_commands() {
    for _ in $(seq 150); do
        [ "$(wc -l <"$1")" -ge "$2" ] && return 0
        sleep 0.1
    done
    fail "the lock received $(wc -l <"$1") commands, not $2"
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
    WINEDEBUG=+pid,+loaddll wine "$dir/ombrix.exe" >"$out/ombrix-stdout$1.txt" 2>"$out/ombrix-stderr$1.txt" &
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
    xdotool windowfocus --sync "$wid" || true
}
close_program() {
    # Wine may refuse an X request for a window it is remaking; the key is sent again.
    for _ in 1 2 3; do
        xdotool key --window "$wid" alt+F4 2>/dev/null || xdotool key alt+F4 || true
        for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$app" 2>/dev/null || break
    done
}

# time_sent LOG N ZONE SEEN: the N-th command of LOG must be Time= in ZONE, as
# the computer's clock said at most 2 s before SEEN; prints its time of day.
time_sent() {
    python3 - "$@" <<'EOF'
import sys, datetime, zoneinfo
log, n, zone, seen = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
command = open(log).read().splitlines()[n - 1]
tz = datetime.timezone.utc if zone == "UTC" else zoneinfo.ZoneInfo(zone)
at = datetime.datetime.strptime(command, "Time=%y-%m-%d,%H:%M:%S").replace(tzinfo=tz)
late = seen - at.timestamp()
print(at.strftime("%H:%M:%S"))
print(f"    {command} ({zone}), seen {late:.0f} s later", file=sys.stderr)
sys.exit(0 if -1 <= late <= 2 else 1)
EOF
}
# commands_are LOG LIST: the commands the lock received, in order; a time it
# was set to is checked by time_sent and stands as Time=* here.
commands_are() {
    local got
    got=$(sed 's/^Time=.*/Time=*/' "$1" | paste -sd,)
    [ "$got" = "$2" ] || fail "$(basename "$1") holds $got, not $2"
}

nl=$'\n'
checkCable='Kontrollera att kabeln är ansluten samt att batterierna inte är slut (Vaknar låset vid knapptryckning?).'
pressCtrlP='Tryck CTRL+P för att manuelt välja vilken comport som ska användas.'
notes="Observera att lås av typen QVA530/QVA540 ska vara inställda på UTC (±0)${nl}Lås av typen QVA186 ska vara inställda på lokal tid"
zoneNow=$(date +%z)
lost() {
    echo "Anslutningen till låset bröts.${nl}Fick error: $1${nl}$checkCable${nl}$pressCtrlP"
}
# The serial layer's words, as Qt on Wine 10 gives them: for a port that does
# not exist, for a write to a line whose other end has gone, and for opening
# again a port whose other end has gone.
noPortError='File not found.'
goneError='Not ready.'
reopenError='Invalid function.'
# A port found gone as an action begins is opened anew, once; here that fails.
reopenFailed() {
    echo "Kunde inte ansluta till enheten på $1.${nl}Fick error: $reopenError${nl}Kontrollera att detta är korrekt comport.${nl}Kontrollera även att kabeln är ansluten samt att batterierna inte är slut (Vaknar låset vid knapptryckning?).${nl}$pressCtrlP"
}

stage "the program, 100 %"
# Lock 1 answers, with a serial number of its own, and is pulled on LightSaveFunc=1.
start_lock --serial 7654321 --hang-up-on 'LightSaveFunc=1'
lock1_log=$lock_log
link_com 1 "$lock_pty"
scale=1
start_program ""
shot window-greeting
status greeting "start" "Tryck på ett av alternativen för att börja"

# Discovery: COM1 under Wine has no description a lock's port would have.
press 1
status no-lock "Visa tid i låset, no port chosen" "Kunde inte hitta lås.${nl}$checkCable${nl}$pressCtrlP"

port_dialog COM9 port-dialog-com9
press 2
status wrong-port "Ctrl+P COM9, Visa serienummer" \
    "Kunde inte ansluta till enheten på COM9.${nl}Fick error: $noPortError${nl}Kontrollera att detta är korrekt comport.${nl}Kontrollera även att kabeln är ansluten samt att batterierna inte är slut (Vaknar låset vid knapptryckning?).${nl}$pressCtrlP"
[ ! -s "$lock1_log" ] || fail "commands reached the lock before COM1 was chosen"

port_dialog COM1 port-dialog
# A clock setting as the first action on the port.
press 3
wait_commands "$lock1_log" 3
utc=$(time_sent "$lock1_log" 2 UTC "$(date +%s)") || fail "QVA530/QVA540: the time sent is not UTC now"
status set-utc "Ctrl+P COM1, Ställ klockan: QVA530/QVA540 (UTC), first action" \
    "Klockan ställd till: $utc${nl}Din dator har tidszonen: $zoneNow"
press 2
status serial "Visa serienummer" "Serienummer: 7654321"
press 4
status pulled "Ställ klockan: QVA186, lock pulled after LightSaveFunc=1" "$(lost "$goneError")"
commands_are "$lock1_log" "LightSaveFunc=0,Time=*,Time?,SerNo?,LightSaveFunc=1"

# Lock 2 in its place on COM1: answers 200 ms late, with a time and date of its own.
start_lock --delay 200 --reply 'Time?' 'Time=13:14:15\r\n' --reply 'Date?' 'Date=26-12-24\r\n'
lock2=$lock_pid lock2_log=$lock_log
link_com 1 "$lock_pty"
press 1
status new-lock "Visa tid i låset, a new lock on COM1" "Tiden i låset är 26-12-24 13:14:15${nl}$notes"
# Asleep: no answer at all.
kill -USR1 "$lock2"
press 1
status silent "Visa tid i låset, the lock asleep" "Tiden i låset är  ${nl}$notes"
silent_took=$took
commands_are "$lock2_log" "Time?,Date?,Time?,Date?"
# Pulled while idle: the next action says so.
stop_lock "$lock2"
press 2
status pulled-idle "Visa serienummer, lock 2 pulled while idle" "$(reopenFailed COM1)"

# Lock 3 on COM2: local time, set as the first action there.
start_lock
lock3=$lock_pid lock3_log=$lock_log
link_com 2 "$lock_pty"
port_dialog COM2
press 4
wait_commands "$lock3_log" 3
local_time=$(time_sent "$lock3_log" 2 "$zone" "$(date +%s)") || fail "QVA186: the time sent is not local time now"
status set-local "Ctrl+P COM2, Ställ klockan: QVA186 (lokal tid), first action" \
    "Klockan ställd till: $local_time${nl}Din dator har tidszonen: $zoneNow"
commands_are "$lock3_log" "LightSaveFunc=1,Time=*,Time?"
stop_lock "$lock3"
press 2
status pulled-idle-2 "Visa serienummer, lock 3 pulled while idle" "$(reopenFailed COM2)"

# Lock 4 on COM3, 5 s ahead.
start_lock --offset 5000
lock4=$lock_pid lock4_log=$lock_log
link_com 3 "$lock_pty"
port_dialog COM3
press 3
status wrong-time "Ctrl+P COM3, Ställ klockan: QVA530/QVA540, lock 5 s ahead" "Fel tid i enhet"
commands_are "$lock4_log" "LightSaveFunc=0,Time=*,Time?"
stop_lock "$lock4"
press 2
status pulled-idle-3 "Visa serienummer, lock 4 pulled while idle" "$(reopenFailed COM3)"

# Lock 5 on COM4 drips its replies, a byte every 300 ms: the reply is never whole.
start_lock --drip 300
lock5_log=$lock_log
link_com 4 "$lock_pty"
port_dialog COM4
press 2
status drip "Ctrl+P COM4, Visa serienummer, lock dripping" "Kunde inte läsa serienumret.${nl}$checkCable" 15
drip_took=$took
commands_are "$lock5_log" "SerNo?"
echo "    a silent lock's status came after ${silent_took} s, a dripping lock's after ${drip_took} s"
[ "$drip_took" -le 8 ] || fail "a dripping lock held the program ${drip_took} s"

stage "closing the window"
close_program
if kill -0 "$app" 2>/dev/null; then
    fail "the program still runs 15 s after its window was closed"
    row "Alt+F4" "(still running)" "exit code 0" no
else
    wait "$app" && code=0 || code=$?
    [ "$code" -eq 0 ] || fail "the program exited with $code"
    match=no
    [ "$code" -ne 0 ] || match=yes
    row "Alt+F4" "exit code $code" "exit code 0" "$match"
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
wine_idle
start_lock --reply 'Time?' 'Time=01:02:03\r\n' --reply 'Date?' 'Date=27-01-31\r\n'
link_com 1 "$lock_pty"
scale=2
start_program -2x
shot window-greeting-2x
read -r w h < <(identify -format '%w %h\n' "$out/window-greeting-2x.png")
[ "$w" -ge 1000 ] || fail "at 200 % the window is $w px wide"
port_dialog COM1 port-dialog-2x
press 1
status time-2x "200 %: Ctrl+P COM1, Visa tid i låset" "Tiden i låset är 27-01-31 01:02:03${nl}$notes"
close_program

if [ -n "${OMBRIX_WINE_DOCS:-}" ]; then
    cp "$out/window-greeting.png" "$root/docs/windows-main-window.png"
    cp "$out/port-dialog.png" "$root/docs/windows-port-dialog.png"
    cp "$out/window-greeting-2x.png" "$root/docs/windows-main-window-2x.png"
    echo "Wrote docs/windows-main-window.png, docs/windows-port-dialog.png and docs/windows-main-window-2x.png"
fi

stage "crashes"
for run in "" -2x; do
    crash_verdict ombrix.exe "$out/ombrix-stdout$run.txt" "$out/ombrix-stderr$run.txt"
done

stage "done"
echo "Every status, as read (line ends shown as ⏎):"
cat "$table"
echo "Screenshots, statuses and the locks' records: $out"
if [ "$failures" -ne 0 ]; then
    echo "check-windows: $failures check(s) failed" >&2
    exit 1
fi
echo "check-windows: all checks passed"
