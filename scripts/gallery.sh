#!/usr/bin/env bash
# Redraws docs/gallery/: the test picture, the map, the sprite and the sea tile, then what each
# move or camera does to them, made by quenlor-preview with the library's own resampler (and, for
# comparison, the sprite as a blend that ignores alpha draws it), and frames of the sea as a
# camera slides over it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
preview=build/native/tools/quenlor-preview
out=docs/gallery
mkdir -p "$out"
"$preview" --test-picture "$out/picture.png"
"$preview" --test-map "$out/map.png"
"$preview" --test-sprite "$out/sprite.png"
"$preview" --test-checker "$out/checker.png"
while read -r name input options; do
  # Word splitting of $options is wanted: each is a list of arguments.
  # shellcheck disable=SC2086
  "$preview" "$out/$input.png" "$out/$name.png" $options
done <<'LIST'
rotate-30        picture  --angle 30
turn-minus-90    picture  --turn -90
zoom-2           picture  --zoom 2
zoom-half        picture  --zoom 0.5
mirror           picture  --stretch -1 1
stretch          picture  --stretch 1.5 0.75
skew             picture  --skew 0.5 0
shift            picture  --shift 24 -16
floor            picture  --floor 60 128
ground           picture  --floor 60 96 --zoom 1.4
combined         picture  --zoom 0.6 --turn 45 --shift 20 0
turn-into-square picture  --size 182 182 --turn 30
tiled-floor      picture  --size 544 416 --repeat --camera 64 260 --heading 20 --height 80 --horizon 64 --focal 300
mode7            map      --size 544 416 --camera 700 900 --heading 300 --height 64 --horizon 110 --focal 320
turn-into-square-smooth picture --size 182 182 --turn 30 --smooth
zoom-3           picture  --zoom 3 --shift -96 66
zoom-3-smooth    picture  --zoom 3 --shift -96 66 --smooth
mode7-smooth     map      --size 544 416 --smooth --camera 700 900 --heading 300 --height 64 --horizon 110 --focal 320
sprite-smooth    sprite   --size 192 192 --zoom 3 --turn 30 --smooth
sprite-plain     sprite   --size 192 192 --zoom 3 --turn 30 --plain-bilinear
mode7-filter     map      --size 544 416 --filter --camera 700 900 --heading 300 --height 64 --horizon 110 --focal 320
sea              checker  --size 544 416 --repeat --camera 512 512 --heading 20 --height 40 --horizon 100
sea-smooth       checker  --size 544 416 --repeat --smooth --camera 512 512 --heading 20 --height 40 --horizon 100
sea-filter       checker  --size 544 416 --repeat --filter --camera 512 512 --heading 20 --height 40 --horizon 100
LIST
# The far sea, frame after frame, as the camera slides 2.5 map pixels a frame up the map.
for frame in 0 1 2 3; do
  y=$(awk -v frame="$frame" 'BEGIN { print 512 - 2.5 * frame }')
  for sampling in nearest smooth filter; do
    option=()
    [ "$sampling" = nearest ] || option=("--$sampling")
    "$preview" "$out/checker.png" "$out/sea-frame-$frame-$sampling.png" --size 200 72 --repeat \
      "${option[@]}" --camera 512 "$y" --heading 20 --height 120 --horizon 2
  done
done
echo "Drew $(ls "$out"/*.png | wc -l) pictures in $out/"
