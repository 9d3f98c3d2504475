# Sourced by scripts/e2e.sh and scripts/screenshots.sh, for the Windows
# program under Wine 10, driven by tests/e2e/wine.py: the script run again in
# the users' time zone (wine_zoned_again, below), then a fresh prefix with the
# program installed from build-win/package.
#
#   wine_program_prefix WORK SERVER_LOG
#
# makes the prefix in WORK/prefix, with no HID, USB or Bluetooth bus, crashes
# written out rather than shown, and COM1 to COM8, each a link in WORK/links
# that a driver points at a simulated device's pseudo-terminal (or at nothing):
# Wine links dosdevices/comN to them as its server starts, and they stay while
# it runs (COM9 is no port). It leaves one Wine server running for the whole
# run, with its standard error (it dumps its objects as it ends, with the
# modem-line library preloaded) in SERVER_LOG, and exports what the driver
# reads: OMBRIX_E2E_WINE_PROGRAM, _LISTPORTS, _LINKS and _SERVER_LOG. Wine's
# own settings (WINEPREFIX and the rest) are exported too; wine, wineserver
# and wine_idle are defined for the caller. Needs root (scripts/wine10.sh).
# OMBRIX_WINE_NO_PTYMODEM=1 leaves the modem-line library out.

wine_program_prefix() {
    local work=$1 server_log=$2
    # Global: the functions below outlive this call.
    wine_root=$PWD
    local installers=(build-win/package/ombrix-*-win64.exe)
    [ ${#installers[@]} -eq 1 ] && [ -f "${installers[0]}" ] \
        || { echo "expected one installer in build-win/package" >&2; return 1; }
    export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs .NET or a browser, and Wine would ask.
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    export OMBRIX_WINE10_BIND=$wine_root
    # The modem-line library (see check-windows.sh).
    [ -n "${OMBRIX_WINE_NO_PTYMODEM:-}" ] || export OMBRIX_WINE10_PRELOAD=$wine_root/build-win/ptymodem/ptymodem.so
    wine() { "$wine_root/scripts/wine10.sh" wine "$@"; }
    wineserver() { "$wine_root/scripts/wine10.sh" wineserver "$@"; }
    wine_idle() { timeout 60 "$wine_root/scripts/wine10.sh" wineserver -w || wineserver -k; }
    wine wineboot -i >"$work/wineboot.log" 2>&1 || { tail -5 "$work/wineboot.log" >&2; return 1; }
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wine regedit /S tests/wine/no-device-buses.reg
    wine "$(realpath "${installers[0]}")" /S
    wine_idle
    [ -f "$WINEPREFIX/drive_c/Program Files/Ombrix/ombrix.exe" ] \
        || { echo "the installer installed nothing" >&2; return 1; }
    local links=$work/links n
    mkdir "$links"
    {
        printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
        for n in $(seq 8); do printf '"COM%d"="%s/com%d"\n' "$n" "$links" "$n"; done
    } >"$work/ports.reg"
    wine regedit /S "$work/ports.reg"
    wineserver -k
    wine_idle
    # One server for the whole run: the mount manager links the ports as it starts.
    wineserver -p 2>>"$server_log"
    wine cmd /c exit 2>/dev/null
    for n in $(seq 8); do ln -sfn "$links/com$n" "$WINEPREFIX/dosdevices/com$n"; done
    export OMBRIX_E2E_WINE_PROGRAM="$WINEPREFIX/drive_c/Program Files/Ombrix"
    export OMBRIX_E2E_WINE_LISTPORTS=$wine_root/build-win/bin/listports.exe
    export OMBRIX_E2E_WINE_LINKS=$links OMBRIX_E2E_WINE_SERVER_LOG=$server_log
}

#   wine_zoned_again NAME MARKER BUILD [ARG...]
#
# (root) makes sure of what the Windows program needs here: Wine 10's chroot,
# the Windows build and installer (unless BUILD is empty) and the modem-line
# library; then runs this script again, as `$0 --wine ARG...`, with MARKER=1
# set, in a private mount namespace whose computer time zone is
# Europe/Stockholm: a Windows computer keeps its zone in its settings, and
# Wine takes it from the Linux side. NAME heads the message without root.
wine_zoned_again() {
    local name=$1 marker=$2 build=$3
    shift 3
    [ "$(id -u)" -eq 0 ] || { echo "$name: --wine needs root (Wine's chroot, the private time zone)" >&2; exit 1; }
    # Named before a caller changes HOME, so that the chroot already made is found.
    export OMBRIX_WINE10_ROOT=${OMBRIX_WINE10_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix/wine10}
    scripts/wine10.sh
    [ -z "$build" ] || scripts/build-windows.sh >/dev/null
    mkdir -p build-win/ptymodem
    gcc -O2 -Wall -Wextra -Werror -shared -fPIC -o build-win/ptymodem/ptymodem.so tests/wine/ptymodem.c -ldl
    exec env -u TZ "$marker=1" \
        unshare --mount --propagation private -- bash -c 'mount --bind "$0" /etc/localtime && exec "$@"' \
        /usr/share/zoneinfo/Europe/Stockholm "$0" --wine "$@"
}
