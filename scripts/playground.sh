#!/usr/bin/env bash
# Rebuilds the browser playground's WebAssembly module (the library's resampler and
# quenlor-preview's options, built with Debian's emscripten) into docs/playground/, beside the page
# that loads it: open docs/playground/index.html from disk, no server needed. Also builds the
# library's case tables for Node (build/wasm/playground/quenlor_exactness.js, run by golden.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make emscripten
# Debian's emscripten loads its JavaScript tools (acorn) from Debian's Node module folder, which a
# Node from elsewhere does not search by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j"$(nproc)"
cp build/wasm/playground/quenlor_playground.js docs/playground/quenlor-playground.js
echo "Built: docs/playground/quenlor-playground.js (the page is docs/playground/index.html)"
