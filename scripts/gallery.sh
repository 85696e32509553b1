#!/usr/bin/env bash
# Redraws docs/gallery/: the test picture, then what each move does to it, made by
# quenlor-preview with the library's own resampler.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
preview=build/native/tools/quenlor-preview
out=docs/gallery
mkdir -p "$out"
"$preview" --test-picture "$out/picture.png"
while read -r name options; do
  # Word splitting of $options is wanted: each is a list of arguments.
  # shellcheck disable=SC2086
  "$preview" "$out/picture.png" "$out/$name.png" $options
done <<'LIST'
rotate-30      --angle 30
turn-minus-90  --turn -90
zoom-2         --zoom 2
zoom-half      --zoom 0.5
mirror         --stretch -1 1
stretch        --stretch 1.5 0.75
skew           --skew 0.5 0
shift          --shift 24 -16
floor          --floor 60 128
ground         --floor 60 96 --zoom 1.4
combined       --zoom 0.6 --turn 45 --shift 20 0
LIST
echo "Drew $(ls "$out"/*.png | wc -l) pictures in $out/"
