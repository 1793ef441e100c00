#!/usr/bin/env bash
# Redraws the program's pictures into src/resources/pictures and the installed icon into
# packaging/icons. Needs qt6-svg-dev for the SVG icon and ImageMagick for the GIFs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../src/resources/pictures"
icons="$here/../../packaging/icons"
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
# Twice as dense, for high-density screens: Qt picks them by their "@2x" name.
for name in tree-listening tree-grammar tree-reading hand-cursor hand-cursor-color; do
  cp "$build/png/$name@2x.png" "$out/$name@2x.png"
done
mkdir -p "$icons"
for size in 16 22 24 32 48 64 128 256; do
  cp "$build/png/hicolor-$size.png" "$icons/pravolo-$size.png"
done
cp "$build/png/hicolor.svg" "$icons/pravolo.svg"
# The Windows icon: the same pictures in one .ico, for the program's resources and the installer.
python3 "$here/make-ico.py" "$icons/pravolo.ico" "$icons"/pravolo-{16,24,32,48,64,128,256}.png
