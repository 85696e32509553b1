#!/usr/bin/env bash
# Builds the library: build/native/boundary/libquenlor.so.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make g++ libgtest-dev

cmake --preset native >/dev/null
cmake --build --preset native -j"$(nproc)"
echo "Built: build/native/boundary/libquenlor.so"
