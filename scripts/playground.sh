#!/usr/bin/env bash
# Rebuilds the browser playground's WebAssembly module (the library's resampler and
# quenlor-preview's options, built with Debian's emscripten) into docs/playground/, beside the page
# that loads it: open docs/playground/index.html from disk, no server needed. Two flavours of the
# one module: quenlor-playground-simd.js with WebAssembly's 128-bit SIMD kernels, which the page
# takes where the browser has them, and quenlor-playground.js with the scalar ones, for the rest.
# Also builds the library's case tables for Node in both (build/wasm*/playground/
# quenlor_exactness.js, run by golden.sh), and the SIMD kernels' variant tests
# (build/wasm-simd/playground/quenlor_variant_tests.js, run by test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
# Debian's Node, which emscripten runs for its tools, loads the system's certificates at every
# start and warns on each run when they are missing.
need_packages cmake make emscripten googletest ca-certificates
# Debian's emscripten loads its JavaScript tools (acorn) from Debian's Node module folder, which a
# Node from elsewhere does not search by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
for flavour in wasm:quenlor-playground wasm-simd:quenlor-playground-simd; do
  preset=${flavour%%:*} name=${flavour#*:}
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
  cp "build/$preset/playground/quenlor_playground.js" "docs/playground/$name.js"
done
echo "Built: docs/playground/quenlor-playground.js and quenlor-playground-simd.js" \
  "(the page is docs/playground/index.html)"
