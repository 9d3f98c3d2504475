#!/usr/bin/env bash
# Renders the desktop icons from packaging/icons/ombrix.svg: one PNG per size
# the desktop's hicolor theme looks for, packaging/icons/<size>/ombrix.png. The
# PNGs are committed; run this again after changing the SVG. (The 72x72 icon the
# program shows in its window, resources/ombrix_symbol_72.png, is kept apart.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh librsvg2-bin

svg=packaging/icons/ombrix.svg
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "packaging/icons/$size"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "packaging/icons/$size/ombrix.png"
done
echo "icons: rendered $svg at 16 to 256 px into packaging/icons/"
