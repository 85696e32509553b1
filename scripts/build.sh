#!/usr/bin/env bash
# Builds the library: build/dll/Quenlor.dll and build/native/boundary/libquenlor.so.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make g++ libgtest-dev libpng-dev ruby

cmake --preset native >/dev/null
cmake --build --preset native -j"$(nproc)"
echo "Built: build/native/boundary/libquenlor.so"

# Quenlor.dll, and the 32-bit Linux host that checks it.
need_packages g++-mingw-w64-i686 g++-multilib
cmake --preset dll >/dev/null
cmake --build --preset dll -j"$(nproc)"
echo "Built: build/dll/Quenlor.dll"
