#!/usr/bin/env bash
# Renders the desktop icons: one PNG per size the desktop's hicolor theme looks
# for, packaging/icons/<size>/ombrix.png. Sizes 16 and 22 (menus, panels, tray)
# have drawings of their own on the pixel grid, packaging/icons/ombrix-<size>.svg,
# since the full drawing shrunk that far is a blur; the rest come from
# packaging/icons/ombrix.svg. The PNGs are committed; run this again after
# changing a drawing, then scripts/make-icon.sh for Windows. (The 72x72 icon the
# program shows in its window, resources/ombrix_symbol_72.png, is kept apart.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh librsvg2-bin

for size in 16 22 24 32 48 64 128 256; do
    svg=packaging/icons/ombrix.svg
    [ -f "packaging/icons/ombrix-$size.svg" ] && svg=packaging/icons/ombrix-$size.svg
    mkdir -p "packaging/icons/$size"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "packaging/icons/$size/ombrix.png"
    echo "icons: $size px from $svg"
done
