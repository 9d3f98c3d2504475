#!/usr/bin/env bash
# Builds Ombrix and starts it. When no lock's port is found, a simulated lock is
# started beside it (and stopped with it), and its port is printed for Ctrl+P.
# Only what it starts is built (the program, the simulated lock, findlock), so a
# first start is quick; scripts/test.sh builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
OMBRIX_TARGETS="ombrix locksim findlock" scripts/build.sh
bin="${OMBRIX_BUILD_DIR:-build}/bin"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: Ombrix needs a desktop session (or QT_QPA_PLATFORM=offscreen to run headless)." >&2
fi

if ! "$bin/findlock" >/dev/null 2>&1; then
    portfile=$(mktemp)
    "$bin/locksim" >"$portfile" 2>/dev/null &
    sim=$!
    trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -f "$portfile"' EXIT
    trap 'exit 130' INT TERM
    for _ in $(seq 50); do [ -s "$portfile" ] && break; sleep 0.1; done
    echo "No lock found: a simulated lock answers on $(head -n1 "$portfile"). Press Ctrl+P in Ombrix and enter that port."
fi

"$bin/ombrix"
