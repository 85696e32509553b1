#!/usr/bin/env bash
# The release is reproducible and holds what it should: scripts/package.sh, run in two copies of
# the source tree in folders of different names and depths, under different time zones and
# umasks, must give the same Quenlor.dll and the same zip, byte for byte, with no trace of either
# folder; the zip must be named by the project version and hold exactly the four files, dated by
# SOURCE_DATE_EPOCH, the DLL as built and the guide as plain text with Windows line endings.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages unzip

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An even number of seconds: zip dates have a two-second step.
export SOURCE_DATE_EPOCH=1765000000
version=$(sed -n 's/^project(Quenlor VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
zip_name=Quenlor-$version.zip

# package TREE TZ UMASK: a copy of the source tree (no build output) at TREE, packaged there.
package() {
  mkdir -p "$1"
  tar --exclude=./.git --exclude=./build --exclude=./dist -cf - . | tar -xf - -C "$1"
  (umask "$3" && TZ=$2 "$1/scripts/package.sh" >/dev/null)
}
a=$work/a
b=$work/second-copy/of/the/quenlor/source
package "$a" UTC0 022
package "$b" NZST-12 077

for tree in "$a" "$b"; do
  [ -f "$tree/dist/$zip_name" ] || fail "no $zip_name in $tree/dist: $(ls "$tree/dist")"
done
[ "$failed" = 0 ] || exit 1
cmp "$a/build/package/Quenlor.dll" "$b/build/package/Quenlor.dll" ||
  fail "Quenlor.dll differs between the two folders"
cmp "$a/dist/$zip_name" "$b/dist/$zip_name" || fail "$zip_name differs between the two folders"
for file in "$a/build/package/Quenlor.dll" "$a/dist/$zip_name" "$b/dist/$zip_name"; do
  if grep -qaF "$work" "$file"; then fail "$file holds the name of the folder it was built in"; fi
done

zip=$a/dist/$zip_name
expect() {  # what, actual, expected
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}
expect "files in the zip" "$(unzip -Z1 "$zip" | paste -sd ' ')" \
  "LICENSE.txt Quenlor.dll Quenlor.rb README.txt"
expect "modes and dates in the zip" \
  "$(TZ=UTC0 unzip -Z -T "$zip" | awk '/^-/ {print $1, $(NF - 1)}' | sort -u)" \
  "-rw-r--r-- $(TZ=UTC0 date -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)"
unzip -p "$zip" Quenlor.dll | cmp - "$a/build/package/Quenlor.dll" ||
  fail "the zip's Quenlor.dll is not the one built"
unzip -p "$zip" Quenlor.rb | cmp - script/Quenlor.rb || fail "the zip's Quenlor.rb is not the script"
unzip -p "$zip" LICENSE.txt | tr -d '\r' | cmp - LICENSE || fail "the zip's LICENSE.txt is not LICENSE"

for text in README.txt LICENSE.txt; do
  lines=$(unzip -p "$zip" "$text" | grep -cv $'\r$' || true)
  expect "lines of $text without a Windows line ending" "$lines" "0"
done
guide=$(unzip -p "$zip" README.txt | tr -d '\r')
expect "the guide's first line" "$(head -n 1 <<<"$guide")" "Quenlor $version for game makers"
for heading in Install "Five examples" Pitfalls; do
  grep -qx "$heading" <<<"$guide" || fail "the guide has no heading \"$heading\""
done
expect "Markdown left in the guide (backticks, **, fences, table rows, link targets)" \
  "$(grep -nE '`|\*\*|^\||\]\(' <<<"$guide" || true)" ""
expect "guide lines longer than 100 characters" "$(awk 'length($0) > 100' <<<"$guide")" ""
# Prose (not code, not a table row, not a heading's underline) is wrapped at 96 columns: a line
# followed by more of its paragraph is left short when the next line's first word would fit on it.
expect "guide lines left short of the next line's first word" "$(awk '
  function prose(s) { return s ~ /[^ ]/ && s !~ /^    / && s !~ /^ *[^ ].*  / && s !~ /^[-=]+$/ }
  prose(prev) && prose($0) && $0 !~ /^(- |[0-9]+\. )/ {
    word = $0; sub(/^ +/, "", word); sub(/ .*/, "", word)
    if (length(prev) + 1 + length(word) <= 96) print prev
  }
  { prev = $0 }' <<<"$guide")" ""

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "package: $zip_name and Quenlor.dll identical from two folders, time zones and umasks" \
  "($(wc -c <"$zip") bytes); contents, dates and line endings as they should be"
