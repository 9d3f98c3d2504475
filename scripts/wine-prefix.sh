# Sourced by scripts/check-windows.sh, scripts/e2e.sh and scripts/screenshots.sh:
# the Windows program under Wine 10 (scripts/wine10.sh). Each of them runs its
# script again in the users' time zone (again_in_users_zone, or
# wine_zoned_again for the suite and the screenshots), then makes a fresh
# prefix (wine_prefix) with COM ports that lead to simulated devices
# (wine_com_ports); the suite and the screenshots have the program installed
# in it at once (wine_program_prefix, driven by tests/e2e/wine.py).
#
# Wine learns of bytes arriving on a serial port only when it can read the
# port's modem lines, which a pseudo-terminal lacks; tests/wine/ptymodem.c,
# preloaded into Wine, gives it those of a cable (see README, Windows).
# OMBRIX_WINE_NO_PTYMODEM=1 leaves it out (to see the program meet a serial layer
# that reports odd errors and delivers bytes late).

#   wine_installer
#
# prints the one installer in build-win/package (made by scripts/build-windows.sh),
# or fails.
wine_installer() {
    local installers=("$PWD"/build-win/package/ombrix-*-win64.exe)
    [ ${#installers[@]} -eq 1 ] && [ -f "${installers[0]}" ] \
        || { echo "expected one installer in build-win/package" >&2; return 1; }
    echo "${installers[0]}"
}

#   wine_prefix WORK
#
# makes a fresh prefix in WORK/prefix, with no HID, USB or Bluetooth bus (their
# device service starts with every start of Wine's server, nothing here needs
# it, and it was seen to crash doing so) and crashes written to the program's
# output rather than shown in a dialog. Wine's own settings (WINEPREFIX and the
# rest) are exported; wine, wineserver and wine_idle are defined for the caller.
# Needs root (scripts/wine10.sh).
wine_prefix() {
    local work=$1
    # Global: the functions below outlive this call.
    wine_root=$PWD
    export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs .NET or a browser, and Wine would ask. No
    # menu entries for the desktop either: their maker was seen to stay for ever.
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    # The repository is seen in Wine's chroot at its own path.
    export OMBRIX_WINE10_BIND=$wine_root
    [ -n "${OMBRIX_WINE_NO_PTYMODEM:-}" ] || export OMBRIX_WINE10_PRELOAD=$wine_root/build-win/ptymodem/ptymodem.so
    wine() { "$wine_root/scripts/wine10.sh" wine "$@"; }
    wineserver() { "$wine_root/scripts/wine10.sh" wineserver "$@"; }
    # Waits for every Windows process to end, for a minute at most.
    wine_idle() {
        timeout 60 "$wine_root/scripts/wine10.sh" wineserver -w \
            || { echo "    (Wine's processes still ran after 60 s: ended)"; wineserver -k; }
    }
    wine wineboot -i >"$work/wineboot.log" 2>&1 \
        || { echo "wineboot failed: $(tail -5 "$work/wineboot.log")" >&2; return 1; }
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wine regedit /S "$wine_root/tests/wine/no-device-buses.reg"
}

#   wine_com_ports LINKS FIRST LAST
#
# makes COMFIRST to COMLAST of the prefix each a link in the folder LINKS
# (made here), which a caller points at a simulated device's pseudo-terminal
# (or at nothing): a device is put on a port, or replaced, by changing the link
# in LINKS alone. Wine links dosdevices/comN to them as its server starts
# (HKLM\Software\Wine\Ports), so the server is ended here; and they stay while
# it runs (Wine 10's server was seen to fail when its dosdevices folder changed
# while it ran). wine_link_com_ports makes the prefix's links again.
wine_com_ports() {
    local links=$1 first=$2 last=$3 n
    mkdir -p "$links"
    {
        printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
        for n in $(seq "$first" "$last"); do printf '"COM%d"="%s/com%d"\n' "$n" "$links" "$n"; done
    } >"$links.reg"
    wine regedit /S "$links.reg"
    wineserver -k
    wine_idle
}

#   wine_link_com_ports LINKS FIRST LAST
wine_link_com_ports() {
    local links=$1 first=$2 last=$3 n
    for n in $(seq "$first" "$last"); do ln -sfn "$links/com$n" "$WINEPREFIX/dosdevices/com$n"; done
}

#   wine_program_prefix WORK SERVER_LOG
#
# makes the prefix (wine_prefix) in WORK/prefix, with the program installed
# silently from build-win/package and COM1 to COM8 (wine_com_ports) links in
# WORK/links (COM9 is no port). It leaves one Wine server running for the whole
# run, with its standard error (it dumps its objects as it ends, with the
# modem-line library preloaded) in SERVER_LOG, and exports what the driver
# reads: OMBRIX_E2E_WINE_PROGRAM, _LISTPORTS, _LINKS and _SERVER_LOG.
wine_program_prefix() {
    local work=$1 server_log=$2 installer
    installer=$(wine_installer)
    wine_prefix "$work"
    wine "$installer" /S
    wine_idle
    [ -f "$WINEPREFIX/drive_c/Program Files/Ombrix/ombrix.exe" ] \
        || { echo "the installer installed nothing" >&2; return 1; }
    wine_com_ports "$work/links" 1 8
    # One server for the whole run: the mount manager links the ports as it starts.
    wineserver -p 2>>"$server_log"
    wine cmd /c exit 2>/dev/null
    wine_link_com_ports "$work/links" 1 8
    export OMBRIX_E2E_WINE_PROGRAM="$WINEPREFIX/drive_c/Program Files/Ombrix"
    export OMBRIX_E2E_WINE_LISTPORTS=$wine_root/build-win/bin/listports.exe
    export OMBRIX_E2E_WINE_LINKS=$work/links OMBRIX_E2E_WINE_SERVER_LOG=$server_log
}

#   wine_ready NAME BUILD
#
# (root) makes sure of what the Windows program needs here: Wine 10's chroot,
# the Windows build and installer (unless BUILD is empty) and the modem-line
# library; says how long each took. NAME heads the messages.
wine_ready() {
    local name=$1 build=$2 t0
    [ "$(id -u)" -eq 0 ] || { echo "$name: needs root (Wine's chroot, the private time zone)" >&2; exit 1; }
    # Named before a caller changes HOME, so that the chroot already made is found.
    export OMBRIX_WINE10_ROOT=${OMBRIX_WINE10_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix/wine10}
    scripts/setup.sh gcc libc6-dev util-linux
    t0=$SECONDS
    scripts/wine10.sh
    echo "$name: Wine 10's chroot took $((SECONDS - t0)) s ($(du -sh "$OMBRIX_WINE10_ROOT" | cut -f1))"
    if [ -n "$build" ]; then
        t0=$SECONDS
        scripts/build-windows.sh
        echo "$name: the Windows build and installer took $((SECONDS - t0)) s"
    fi
    mkdir -p build-win/ptymodem
    gcc -O2 -Wall -Wextra -Werror -shared -fPIC -o build-win/ptymodem/ptymodem.so tests/wine/ptymodem.c -ldl
}

#   in_time_zone ZONE COMMAND [ARG...]
#
# runs COMMAND in a private mount namespace whose computer time zone is ZONE
# (/etc/localtime), with no TZ variable: a Windows computer keeps its time zone
# in its settings, and Wine takes it from the Linux side; a TZ variable would
# also reach the Windows program, whose C runtime reads TZ in a form of its own.
in_time_zone() {
    local zone=$1
    shift
    env -u TZ unshare --mount --propagation private -- \
        bash -c 'mount --bind "$0" /etc/localtime && exec "$@"' "/usr/share/zoneinfo/$zone" "$@"
}

#   again_in_users_zone MARKER [ARG...]
#
# runs this script again, as `$0 ARG...`, with MARKER=1 set, in the users' time
# zone, Europe/Stockholm (in_time_zone), and exits with its status.
again_in_users_zone() {
    local marker=$1 status=0
    shift
    export "$marker=1"
    in_time_zone Europe/Stockholm "$0" "$@" || status=$?
    exit "$status"
}

#   wine_zoned_again NAME MARKER BUILD [ARG...]
#
# wine_ready, then this script again as `$0 --wine ARG...` in the users' time
# zone (again_in_users_zone).
wine_zoned_again() {
    local name=$1 marker=$2 build=$3
    shift 3
    wine_ready "$name --wine" "$build"
    again_in_users_zone "$marker" --wine "$@"
}
