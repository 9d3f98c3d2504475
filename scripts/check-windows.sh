#!/usr/bin/env bash
# Proves the Windows build under Wine 10 (Debian 13's, from scripts/wine10.sh):
#   - installs ombrix-<version>-win64.exe silently (/S) into a fresh Wine prefix,
#     checks the Start-menu entries, the licences and the uninstaller;
#   - asks the installed program its version (and its Qt's), and to open on a
#     platform Qt does not have (one line, status 1);
#   - records what port discovery lists (build-win/bin/listports.exe);
#   - runs the lock tests built for Windows (tests/lock/tst_locksession.cpp, and
#     tst_connection.cpp, tst_exchanges.cpp and tests/wine/tst_burstlock.cpp
#     with the locks served from Linux by lockserver);
#   - shows that a crash is the program's only when its process is the
#     program's (tests/wine/winecrash.py): Wine's own services write their
#     crashes to the same output, and those are notes. A program built to crash
#     (tests/wine/crashme.c) shows that the verdict still sees a real one.
# The installed program's window is driven by the end-to-end suite
# (scripts/e2e.sh --wine): every status, discovery through Windows' own port
# list, closing, the DLLs it loads and the window at 200 %.
# The tests' output is left in $OMBRIX_WINE_OUT (default build-win/wine-check/).
# OMBRIX_WINE_TEST_DLLS names DLLs (space-separated paths) the lock tests load in
# place of the installed ones of the same name, e.g. another Qt6SerialPort.dll.
#
# The modem-line library preloaded into Wine, the prefix, its COM ports and the
# rerun in the users' time zone are scripts/wine-prefix.sh's, as for the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/wine-prefix.sh
. scripts/virtual-display.sh

if [ -z "${OMBRIX_WINE_ZONED:-}" ]; then
    wine_ready check-windows "$([ -n "${OMBRIX_WINE_NO_BUILD:-}" ] || echo build)"
    t0=$SECONDS
    scripts/setup.sh xvfb python3 tzdata
    echo "check-windows: packages took $((SECONDS - t0)) s"
    t0=$SECONDS
    build=${OMBRIX_BUILD_DIR:-build}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target lockserver -j2
    mkdir -p build-win/crashme
    x86_64-w64-mingw32-gcc -O0 -Wall -Werror -o build-win/crashme/crashme.exe tests/wine/crashme.c
    echo "check-windows: the simulated locks took $((SECONDS - t0)) s"
    export OMBRIX_BUILD_DIR=$build
    again_in_users_zone OMBRIX_WINE_ZONED "$@"
fi

build=$OMBRIX_BUILD_DIR
out=${OMBRIX_WINE_OUT:-$root/build-win/wine-check}
installer=$(wine_installer)
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/ombrix-wine.XXXXXX)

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
virtual_display "$work" 1600x1200 check-windows
pids+=("$xvfb")
wine_prefix "$work"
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
# A Start-menu entry NAME beside the program's, which leads to FILE (a path
# under C:\Program Files\Ombrix).
menu_entry_leads_to() {
    local name=$1 file=$2 link
    link="$(dirname "${menu:-$programs/Ombrix/Ombrix.lnk}")/$name.lnk"
    if [ -f "$link" ]; then
        echo "    Start menu: ${link#*Start Menu/Programs/}"
        strings "$link" | grep -qxF "C:\\Program Files\\Ombrix\\$file" \
            || fail "the Start-menu entry \"$name\" does not lead to C:\\Program Files\\Ombrix\\$file"
    else
        fail "no Start-menu entry \"$name\" (found: $(cd "$programs" && find . -name '*.lnk' | tr '\n' ' '))"
    fi
}
# The help's entry leads to the page installed beside the program.
menu_entry_leads_to "Ombrix – hjälp" 'ombrix-hjalp.html'
# The licences: every text of packaging/windows/licenser/ and Ombrix's own
# beside the program, and a Start-menu entry to the note that names them.
licences="$dir/licenser"
for f in "$root"/packaging/windows/licenser/*; do
    cmp -s "$f" "$licences/$(basename "$f")" \
        || fail "the installer left no licenser\\$(basename "$f") as in packaging/windows/licenser/"
done
cmp -s LICENSE "$licences/Ombrix-MIT.txt" || fail "the installer left no licenser\\Ombrix-MIT.txt (LICENSE)"
echo "    licences: $(cd "$licences" 2>/dev/null && ls | tr '\n' ' ')"
menu_entry_leads_to "Ombrix – licenser" 'licenser\Om licenserna.txt'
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
# With the Qt it runs on: the one it was built against and installed with.
qt_core_dir=$(sed -n 's/^Qt6Core_DIR:PATH=//p' build-win/CMakeCache.txt)
qt=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$qt_core_dir/Qt6CoreConfigVersionImpl.cmake")
[ "$code" -eq 0 ] && [ "$said" = "Ombrix $version (Qt $qt)" ] \
    || fail "--version did not answer \"Ombrix $version (Qt $qt)\""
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

# Every COM port the check uses (COM10 to COM40) is a link in $ports, made once here.
ports=$work/ports
wine_com_ports "$ports" 10 40
wine_link_com_ports "$ports" 10 40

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
# A DLL beside a program is loaded before the installed one of the same name.
for dll in ${OMBRIX_WINE_TEST_DLLS:-}; do
    cp "$dll" "$tests/"
    echo "    the tests load $(basename "$dll") from $dll"
done
export tests out ports
in_time_zone America/New_York bash -c '
    set -u
    root=$1 build=$2
    wine() { "$root/scripts/wine10.sh" wine "$@"; }
    "$root/$build/bin/lockserver" "$ports" >"$tests/server.port" 2>"$out/lockserver.log" &
    server=$!
    for _ in $(seq 50); do grep -q . "$tests/server.port" && break; sleep 0.1; done
    export OMBRIX_LOCKSERVER=$(head -n1 "$tests/server.port")
    export WINEPATH="C:\\Program Files\\Ombrix"
    failed=0
    for test in tst_locksession tst_connection tst_exchanges tst_burstlock; do
        t0=$SECONDS
        # The results go to a file: the tests take standard output for a while.
        # Each takes seconds; one that hangs (as seen with a serial library
        # that crashes) is ended at two minutes.
        timeout 120 "$root/scripts/wine10.sh" wine "$tests/$test.exe" \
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
for f in ombrix.exe ombrix-hjalp.html licenser; do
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
