#!/usr/bin/env bash
# Wine 10, Debian 13's, on this Debian 12 machine: kept in a chroot of its own and
# run in a private mount namespace, so nothing of it is installed on the machine
# and nothing stays mounted when a command ends.
#
#   scripts/wine10.sh                   makes the chroot when it is missing or stale
#   scripts/wine10.sh COMMAND [ARG...]  ... then runs COMMAND in it
#
# The chroot is made once with mmdebstrap and kept in $OMBRIX_WINE10_ROOT (default
# ~/.cache/ombrix/wine10); it is made again when the packages it should hold
# change. Inside, these are the host's own, at the same paths: /proc, /dev/pts (a
# simulated lock's pseudo-terminal is reached by its name), /dev/shm, /tmp (the X
# server's socket, Wine prefixes and files under /tmp) and /etc/localtime (Wine
# takes the computer's time zone from it), plus the folders OMBRIX_WINE10_BIND
# names (space-separated). The environment passes through, with the chroot's PATH.
#
# OMBRIX_WINE10_PRELOAD names a shared library on the host (built for the host's
# C library, which is older than the chroot's) that is copied in and preloaded
# into every process of the command.
#
# Needs root: mmdebstrap, chroot and mounts.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${OMBRIX_WINE10_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix/wine10}
suite=trixie
packages="wine wine64 fonts-wine"
[ "$(id -u)" -eq 0 ] || { echo "wine10: needs root (mmdebstrap, chroot, mounts)" >&2; exit 1; }

# The archive this machine's apt already uses: Debian 13 comes from the same one.
mirror() {
    local sources=(/etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list)
    { cat "${sources[@]}" 2>/dev/null || true; } \
        | awk '$1 == "URIs:" { print $2 } $1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; break } }' \
        | grep -v -e security -e updates | sed -n 1p
}

want="$suite: $packages"
if [ "$(cat "$root/.made-for" 2>/dev/null)" != "$want" ]; then
    t0=$SECONDS
    scripts/setup.sh mmdebstrap
    archive=$(mirror)
    [ -n "$archive" ] || { echo "wine10: apt's sources name no Debian archive" >&2; exit 1; }
    echo "wine10: making Debian $suite with $packages in $root (from $archive)"
    # Not into anything an interrupted making left mounted there.
    rm -rf --one-file-system "$root" "$root.partial"
    mkdir -p "$(dirname "$root")"
    # Quiet, but its errors are shown: a failed download must say which.
    mmdebstrap --quiet --variant=apt --components=main --include="${packages// /,}" \
        --aptopt='Acquire::Retries "3"' "$suite" "$root.partial" "$archive"
    mkdir -p "$root.partial/proc" "$root.partial/dev/pts" "$root.partial/dev/shm" "$root.partial/tmp"
    # A plain file, for the host's zone to be bound onto.
    rm -f "$root.partial/etc/localtime"
    : >"$root.partial/etc/localtime"
    echo "$want" >"$root.partial/.made-for"
    mv "$root.partial" "$root"
    echo "wine10: made in $((SECONDS - t0)) s, $(du -sh "$root" | cut -f1);" \
         "wine $(chroot "$root" dpkg-query -W -f='${Version}' wine)"
fi

[ $# -gt 0 ] || exit 0

preload=
if [ -n "${OMBRIX_WINE10_PRELOAD:-}" ]; then
    # Wine's processes of an earlier command (its server above all) may still
    # have the library mapped: writing over it in place would pull the pages
    # from under them (SIGBUS, or a fault in a serial call). So each library is
    # named by its content and put there once, as a new file under a name of this
    # command's own: commands that share the chroot with other libraries (other
    # checkouts) neither replace them nor write into a file another is writing.
    preload=/opt/ombrix/preload-$(sha1sum <"$OMBRIX_WINE10_PRELOAD" | cut -c1-16).so
    if [ ! -f "$root$preload" ]; then
        mkdir -p "$root/opt/ombrix"
        cp "$OMBRIX_WINE10_PRELOAD" "$root$preload.$$"
        mv -f "$root$preload.$$" "$root$preload"
    fi
fi

exec unshare --mount --propagation private -- bash -c '
set -e
root=$1 preload=$2 binds=$3
shift 3
for dir in /proc /dev/pts /dev/shm /tmp /etc/localtime $binds; do
    [ -e "$root$dir" ] || mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
done
cwd=$PWD
[ -d "$root$cwd" ] || cwd=/
exec chroot "$root" /usr/bin/env PATH=/usr/local/bin:/usr/bin:/bin ${preload:+LD_PRELOAD=$preload} \
    sh -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
' wine10 "$root" "$preload" "${OMBRIX_WINE10_BIND:-}" "$@"
