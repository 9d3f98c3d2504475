#!/usr/bin/env bash
# Proves the Windows build under Wine 10 (Debian 13's, from scripts/wine10.sh):
#   - installs ombrix-<version>-win64.exe silently (/S) into a fresh Wine prefix,
#     checks the Start-menu entry and the uninstaller;
#   - asks the installed program its version, and to open on a platform Qt does
#     not have (one line, status 1);
#   - records what port discovery lists (build-win/bin/listports.exe);
#   - runs the lock tests built for Windows (tests/lock/tst_replyrule.cpp, and
#     tst_connection.cpp and tst_exchanges.cpp with the locks served from Linux
#     by lockserver);
#   - shows that a crash is the program's only when its process is the
#     program's (tests/wine/winecrash.py): Wine's own services write their
#     crashes to the same output, and those are notes. A program built to crash
#     (tests/wine/crashme.c) shows that the verdict still sees a real one.
# The installed program's window is driven by the end-to-end suite
# (scripts/e2e.sh --wine): every status, discovery through Windows' own port
# list, closing, the DLLs it loads and the window at 200 %.
# The tests' output is left in $OMBRIX_WINE_OUT (default build-win/wine-check/).
#
# Wine learns of bytes arriving on a serial port only when it can read the
# port's modem lines, which a pseudo-terminal lacks; tests/wine/ptymodem.c,
# preloaded into Wine, gives it those of a cable (see README, Windows).
# OMBRIX_WINE_NO_PTYMODEM=1 leaves it out (to see the program meet a serial layer
# that reports odd errors and delivers bytes late).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
zone=Europe/Stockholm

if [ -z "${OMBRIX_WINE_ZONED:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "check-windows: needs root (Wine's chroot, the private time zone)" >&2; exit 1; }
    t0=$SECONDS
    scripts/setup.sh xvfb python3 tzdata util-linux gcc libc6-dev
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
    cmake --build "$build" --target lockserver -j2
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

stage "a program's own crash is told from Wine's"
# Every run of a program is made with +pid, so each trace line names its process.
# (Its exit code is no witness: under Wine a crashed program was seen to end with 0.)
WINEDEBUG=+pid,+loaddll wine "$root/build-win/crashme/crashme.exe" >"$out/crashme-stdout.txt" 2>"$out/crashme-stderr.txt" \
    || true
python3 "$root/tests/wine/winecrash.py" crashme.exe "$out"/crashme-std*.txt | sed 's/^/    as crashme.exe: /' \
    && fail "a crash of the program itself was not told as its own"
# The same crash, when the program is another: a note, as for Wine's own.
python3 "$root/tests/wine/winecrash.py" ombrix.exe "$out"/crashme-std*.txt | sed 's/^/    as ombrix.exe: /' \
    || fail "another process's crash was taken for the program's"

stage "silent install"
wine "$installer" /S || fail "the installer exited with $?"
wine_idle
dir="$WINEPREFIX/drive_c/Program Files/Ombrix"
for f in ombrix.exe ombrix.qml ombrix_symbol_72.png ombrix-hjalp.html qt.conf platforms/qwindows.dll Uninstall.exe; do
    [ -f "$dir/$f" ] || fail "the installer left no $f in C:\\Program Files\\Ombrix"
done
cmp -s "$dir/ombrix-hjalp.html" build-win/bin/ombrix-hjalp.html \
    || fail "the installed help page is not the one built (build-win/bin/ombrix-hjalp.html)"
programs="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
menu=$(find "$programs" -name 'Ombrix.lnk' | head -n1)
[ -n "$menu" ] || fail "no Start-menu entry Ombrix.lnk"
echo "    Start menu: ${menu#*Start Menu/Programs/}"
# The help's entry, beside the program's, leads to the page installed beside the program.
help_link="$(dirname "${menu:-$programs/Ombrix/Ombrix.lnk}")/Ombrix – hjälp.lnk"
if [ -f "$help_link" ]; then
    echo "    Start menu: ${help_link#*Start Menu/Programs/}"
    strings "$help_link" | grep -qxF 'C:\Program Files\Ombrix\ombrix-hjalp.html' \
        || fail "the Start-menu entry \"Ombrix – hjälp\" does not lead to C:\\Program Files\\Ombrix\\ombrix-hjalp.html"
else
    fail "no Start-menu entry \"Ombrix – hjälp\" (found: $(cd "$programs" && find . -name '*.lnk' | tr '\n' ' '))"
fi
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ombrix' /v UninstallString \
    2>/dev/null | tr -d '\r' | grep -q 'Uninstall.exe' || fail "no uninstaller registered"
(cd "$dir" && find . -type f | sort) >"$out/installed-files.txt"
size=$(du -sb --exclude=Uninstall.exe "$dir" | cut -f1)
echo "    installed: $(wc -l <"$out/installed-files.txt") files (with the uninstaller)," \
     "$((size / 1024)) KiB without it (list: installed-files.txt)"

stage "the command line"
# Answered on the output the program was started with (files here), without a
# window; a platform Qt does not have is told in one line, with status 1.
version=$(basename "$installer" | sed 's/^ombrix-\(.*\)-win64\.exe$/\1/')
code=0
wine "$dir/ombrix.exe" --version >"$out/version.txt" 2>&1 || code=$?
said=$(tr -d '\r' <"$out/version.txt")
echo "    --version: exit code $code, said: $said"
[ "$code" -eq 0 ] && [ "$said" = "Ombrix $version" ] || fail "--version did not answer as it should"
code=0
wine "$dir/ombrix.exe" -platform nonsense >"$out/platform-nonsense.out" 2>"$out/platform-nonsense.err" \
    || code=$?
said=$(tr -d '\r' <"$out/platform-nonsense.err")
echo "    -platform nonsense: exit code $code, said: $said"
[ "$code" -eq 1 ] && [ ! -s "$out/platform-nonsense.out" ] && [ "$(wc -l <"$out/platform-nonsense.err")" -eq 1 ] \
    && [[ $said == "ombrix: -platform nonsense: Qt has no such platform here; "*windows* ]] \
    || fail "-platform nonsense was not told in one line with status 1"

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
    for n in $(seq 10 40); do printf '"COM%d"="%s/com%d"\n' "$n" "$ports" "$n"; done
} >"$work/ports.reg"
wine regedit /S "$work/ports.reg"
wineserver -k
wine_idle
for n in $(seq 10 40); do ln -sfn "$ports/com$n" "$WINEPREFIX/dosdevices/com$n"; done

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
    for test in tst_replyrule tst_connection tst_exchanges; do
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

stage "uninstall"
# Silently, as it was installed: the program's folder and its Start-menu entries go.
wine "$dir/Uninstall.exe" /S || fail "the uninstaller exited with $?"
wine_idle
for f in ombrix.exe ombrix-hjalp.html; do
    [ ! -e "$dir/$f" ] || fail "the uninstaller left $f in C:\\Program Files\\Ombrix"
done
left=$(find "$programs" -iname 'Ombrix*' | sed 's|.*Start Menu/Programs/||')
[ -z "$left" ] || fail "the uninstaller left in the Start menu: $left"
echo "    C:\\Program Files\\Ombrix and the Start menu's Ombrix entries are gone"

stage "done"
echo "The tests' output: $out"
if [ "$failures" -ne 0 ]; then
    echo "check-windows: $failures check(s) failed" >&2
    exit 1
fi
echo "check-windows: all checks passed"
