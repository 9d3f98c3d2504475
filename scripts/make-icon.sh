#!/usr/bin/env bash
# Makes the Windows icon, app/ombrix.ico, from the program's 72 px symbol: the
# sizes Windows asks for in Explorer, the taskbar and the Start menu (16 to 48 px
# at 100 % to 150 % scaling), scaled down from the symbol, and the symbol itself.
# The .ico is committed; run this again when the symbol changes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh imagemagick
convert resources/ombrix_symbol_72.png -background none \
    \( -clone 0 -resize 16x16 \) \( -clone 0 -resize 20x20 \) \( -clone 0 -resize 24x24 \) \
    \( -clone 0 -resize 32x32 \) \( -clone 0 -resize 40x40 \) \( -clone 0 -resize 48x48 \) \
    \( -clone 0 -resize 64x64 \) \( -clone 0 \) -delete 0 app/ombrix.ico
echo "Wrote app/ombrix.ico"
