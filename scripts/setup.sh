#!/usr/bin/env bash
# Installs what building and testing Ombrix needs on Debian 12, if it is missing.
# Package names given as arguments (what another script needs besides) are
# installed the same way.
set -euo pipefail

packages=(
    cmake ninja-build g++ make pkgconf tzdata
    pandoc # renders the help page (cmake/Help.cmake)
    qt6-base-dev qt6-declarative-dev qt6-declarative-private-dev qt6-declarative-dev-tools
    qt6-serialport-dev libgl-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
# Another install may hold apt's lock (a shared machine, or another of these
# scripts at the same time): wait for it, not fail. apt-get waits for dpkg's lock
# when told to; for the package lists' lock, which "update" takes, it does not,
# so that is tried again while another holds it, for as long.
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900)
deadline=$((SECONDS + 900))
until err=$("${apt[@]}" update -qq 2>&1 >/dev/null); do
    if ! grep -q "Could not get lock" <<<"$err" || [ "$SECONDS" -ge "$deadline" ]; then
        echo "$err" >&2
        exit 1
    fi
    sleep 2
done
[ -z "$err" ] || echo "$err" >&2
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
