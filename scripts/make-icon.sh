#!/usr/bin/env bash
# Makes the Windows icon, app/ombrix.ico (Explorer, the taskbar, the Start menu
# and the installer show it), from the desktop icons rendered from
# packaging/icons/ombrix.svg (scripts/icons.sh): every size Windows asks for at
# 100 % to 200 % scaling, 16 to 256 px. The .ico is committed; run this again
# after scripts/icons.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh imagemagick
pngs=()
for size in 16 24 32 48 64 128 256; do
    pngs+=("packaging/icons/$size/ombrix.png")
done
convert "${pngs[@]}" app/ombrix.ico
echo "Wrote app/ombrix.ico"
