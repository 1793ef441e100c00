#!/usr/bin/env bash
# Redraws the program's pictures into src/resources/pictures. Needs ImageMagick for the GIFs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../src/resources/pictures"
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null
QT_QPA_PLATFORM=offscreen "$build/draw-pictures" "$build/png"
mkdir -p "$out"
# The window pictures are GIFs; the icon, tree images and cursors stay PNG for their alpha.
for name in start-background start-decoration banner-main banner-small banner-wide free-practice; do
  convert "$build/png/$name.png" -background white -flatten -dither FloydSteinberg -colors 256 "$out/$name.gif"
done
for name in pravolo pravolo-32 tree-listening tree-grammar tree-reading hand-cursor hand-cursor-color; do
  cp "$build/png/$name.png" "$out/$name.png"
done
