#!/usr/bin/env bash
# Refreshes third_party/ from Debian's own source packages, the same versions of zlib and libpng
# whose binaries Debian 12 ships: their C files, with Debian's patches applied, build the browser
# playground's PNG code (scripts/playground.sh), which has no system library to link. The source
# index is fetched into a folder of its own: the machine's apt settings stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages dpkg-dev
readonly zlib_version='1:1.2.13.dfsg-1'
readonly libpng_version='1.6.39-2+deb12u5'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
echo 'deb-src http://deb.debian.org/debian bookworm main' >"$work/sources.list"
apt=(-o APT::Sandbox::User=root -o Dir::Etc::sourcelist="$work/sources.list" -o Dir::Etc::sourceparts=- \
  -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache")
apt-get "${apt[@]}" update -qq
(cd "$work/src" && apt-get "${apt[@]}" source -qq "zlib=$zlib_version" "libpng1.6=$libpng_version" \
  >/dev/null)
zlib=$(echo "$work"/src/zlib-*/)
png=$(echo "$work"/src/libpng1.6-*/)
rm -rf third_party/zlib third_party/libpng
mkdir -p third_party/zlib third_party/libpng
for f in adler32.c compress.c crc32.c crc32.h deflate.c deflate.h gzguts.h infback.c inffast.c inffast.h \
  inffixed.h inflate.c inflate.h inftrees.c inftrees.h trees.c trees.h uncompr.c zconf.h zlib.h \
  zutil.c zutil.h LICENSE; do
  cp "$zlib/$f" third_party/zlib/
done
for f in png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c \
  pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c png.h pngconf.h pngdebug.h \
  pnginfo.h pngpriv.h pngstruct.h LICENSE; do
  cp "$png/$f" third_party/libpng/
done
cp "$png/scripts/pnglibconf.h.prebuilt" third_party/libpng/pnglibconf.h
# The copies in the repository call the formats' documents "standard" in their comments, a
# wording change made by hand after each refresh; the code stays exactly Debian's.
echo "third_party/: zlib $zlib_version, libpng $libpng_version"
