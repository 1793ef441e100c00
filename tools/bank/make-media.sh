#!/usr/bin/env bash
# Redraws and re-records the sample bank's media into server/data/media from server/data/bank.json.
# Needs ImageMagick, espeak-ng, sox and lame (Debian packages of the same names), and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../../server/data"
media="$data/media"
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null
QT_QPA_PLATFORM=offscreen "$build/render-bank" "$data/bank.json" "$build/out"

mkdir -p "$media/pictures" "$media/banners" "$media/audio"
for png in "$build"/out/pictures/*.png; do
  name=$(basename "$png" .png)
  # The street map travels as a GIF, the passages as PNG.
  if [ "$name" = q1103 ]; then convert "$png" -colors 64 "$media/pictures/$name.gif"
  else convert "$png" -colors 32 -strip "PNG8:$media/pictures/$name.png"; fi
done
for name in main small wide; do
  convert "$build/out/banners/$name.png" -dither FloydSteinberg -colors 128 "$media/banners/$name.gif"
done

# Each transcript line is spoken by a man's (M) or a woman's (W) voice, with a pause between lines.
python3 - "$data/bank.json" "$build/lines" <<'PY'
import json, sys, os
bank = json.load(open(sys.argv[1]))
os.makedirs(sys.argv[2], exist_ok=True)
for q in bank["questions"]:
    for i, (who, text) in enumerate(q.get("transcript", [])):
        base = os.path.join(sys.argv[2], "%s-%02d-%s" % (os.path.basename(q["audio"])[:-4], i, who))
        open(base + ".txt", "w").write(text)
PY
for txt in "$build"/lines/*.txt; do
  voice=fr-fr+m3; case "$txt" in *-W.txt) voice=fr-fr+f3;; esac
  espeak-ng -v "$voice" -s 135 -f "$txt" -w "${txt%.txt}.wav"
done
sox -n -r 22050 -c 1 "$build/pause.wav" trim 0.0 0.6
for clip in $(ls "$build"/lines/*.wav | sed -E 's/-[0-9]{2}-[MW]\.wav$//' | sort -u); do
  name=$(basename "$clip")
  parts=()
  for part in "$clip"-*.wav; do parts+=("$part" "$build/pause.wav"); done
  sox "${parts[@]}" "$build/$name.wav"
  lame --quiet -b 24 --resample 16 -m m "$build/$name.wav" "$media/audio/$name.mp3"
done
