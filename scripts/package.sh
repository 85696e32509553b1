#!/usr/bin/env bash
# Makes the release a game maker downloads, dist/Quenlor-VERSION.zip, holding Quenlor.dll (built
# afresh in build/package), the game script Quenlor.rb, README.txt (the README's "For game makers"
# section as plain text with Windows line endings) and LICENSE.txt.
#
# The same commit gives the same bytes whatever the folder, the time, the time zone or the umask:
# the DLL carries no time stamp and no path, and every file in the zip is dated by the commit (or
# by SOURCE_DATE_EPOCH, seconds since 1970, when it is set), with fixed modes, in sorted order.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make g++-mingw-w64-i686 zip

epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
if [ -z "$epoch" ]; then
  echo "package: no git commit to date the files by; set SOURCE_DATE_EPOCH" >&2
  exit 1
fi

build=build/package
rm -rf "$build"
cmake -S . -B "$build" --toolchain cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
  -DQUENLOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cmake -DSCRIPT=script/Quenlor.rb -DVERSION="$version" -P tests/script_version.cmake >/dev/null

# Markdown to plain text for Notepad: headings underlined, code indented, no backticks, bold
# or link syntax, paragraphs and list items wrapped afresh (the markup taken out leaves their
# lines short), tables as two aligned columns with the second wrapped.
plain_text() {
  LC_ALL=C awk '
    function inline(s) {
      while (match(s, /\[[^]]*\]\([^)]*\)/)) {
        link = substr(s, RSTART, RLENGTH)
        sub(/\]\(.*/, "", link)
        s = substr(s, 1, RSTART - 1) substr(link, 2) substr(s, RSTART + RLENGTH)
      }
      gsub(/`|\*\*/, "", s)
      return s
    }
    function cells(line, out,   n, i) {
      n = split(line, out, /[ ]*\|[ ]*/)
      for (i = 2; i < n; ++i) out[i - 1] = inline(out[i])
      return n - 2
    }
    function flush_table(   i, w, words, n, k, text, pad) {
      w = 0
      for (i = 1; i <= rows; ++i) if (length(left[i]) > w) w = length(left[i])
      pad = sprintf("%" (w + 4) "s", "")
      for (i = 1; i <= rows; ++i) {
        text = sprintf("  %-" w "s  ", left[i])
        n = split(right[i], words, " ")
        for (k = 1; k <= n; ++k) {
          if (length(text) + 1 + length(words[k]) > 96 && text != pad) {
            print text
            text = pad
          }
          text = text (text ~ / $/ ? "" : " ") words[k]
        }
        print text
        if (i == 1) print "  " dashes(length(text) - 2)
      }
      rows = 0
    }
    function dashes(n,   s) { s = ""; while (n-- > 0) s = s "-"; return s }
    # The paragraph or list item gathered so far, its first line led by `first` (a list
    # marker) and the others by `rest` (as many spaces).
    function flush_paragraph(   words, n, k, text, count) {
      if (paragraph == "") return
      n = split(inline(paragraph), words, " ")
      text = first
      count = 0
      for (k = 1; k <= n; ++k) {
        if (count > 0 && length(text) + 1 + length(words[k]) > 96) {
          print text
          text = rest
          count = 0
        }
        text = text (count > 0 ? " " : "") words[k]
        ++count
      }
      print text
      paragraph = ""
    }
    /^```/ { flush_paragraph(); code = !code; next }
    code { print ($0 == "" ? "" : "    " $0); next }
    /^\|/ {
      flush_paragraph()
      if ($0 ~ /^\|[-:| ]*$/) next
      cells($0, c)
      ++rows; left[rows] = c[1]; right[rows] = c[2]
      next
    }
    rows { flush_table() }
    /^#+ / {
      flush_paragraph()
      title = inline($0); sub(/^#+ /, "", title)
      print title
      print dashes(length(title))
      next
    }
    /^ *$/ { flush_paragraph(); print ""; next }
    /^(- |[0-9]+\. )/ {
      flush_paragraph()
      match($0, /^(- |[0-9]+\. )/)
      first = substr($0, 1, RLENGTH)
      rest = sprintf("%" RLENGTH "s", "")
      paragraph = substr($0, RLENGTH + 1)
      next
    }
    {
      line = $0
      sub(/^ +/, "", line)
      if (paragraph == "") { first = ""; rest = ""; paragraph = line }
      else paragraph = paragraph " " line
    }
    END { flush_paragraph(); if (rows) flush_table() }
  '
}

# The README's section for game makers, from its heading to the next section's.
game_makers_section() {
  awk '/^## / { on = ($0 == "## For game makers") ; next } on' README.md
}

guide() {
  local title="Quenlor $version for game makers"
  printf '%s\n%s\n\n' "$title" "$(printf '%*s' ${#title} '' | tr ' ' '=')"
  plain_text <<EOF
Quenlor turns, zooms, skews and tilts a game's Bitmap in place, or draws one Bitmap into another
of any size: a Mode 7 ground from a large map, endless tiles, a sprite turned without losing its
corners. Nearest, smooth, or filtered so that a far ground stays still, for games on the RGSS
scripting host. This zip holds:
EOF
  cat <<EOF

  Quenlor.dll   the library, version $version (Properties > Details)
  Quenlor.rb    the game script, with Quenlor::VERSION = '$version'
  README.txt    this guide
  LICENSE.txt   the licence (MIT)
EOF
  game_makers_section | plain_text
}

crlf() { sed 's/\r*$/\r/'; }

stage=$build/zip
mkdir -p "$stage"
cp "$build/Quenlor.dll" script/Quenlor.rb "$stage/"
guide | cat -s | crlf >"$stage/README.txt"
crlf <LICENSE >"$stage/LICENSE.txt"
chmod 644 "$stage"/*
touch -d "@$epoch" "$stage"/*

mkdir -p dist
zip="$PWD/dist/Quenlor-$version.zip"
rm -f "$zip"
(cd "$stage" && LC_ALL=C ls | TZ=UTC0 zip -X -9 -q -@ "$zip")
echo "Packaged: dist/Quenlor-$version.zip"
