#!/usr/bin/env bash
# Builds and runs the speed comparison. Arguments go to the benchmark program, for example
# --benchmark_filter=640x480 or --benchmark_repetitions=5.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make g++ libgtest-dev libbenchmark-dev libopencv-imgproc-dev libpixman-1-dev

cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)"
build/bench/bench/quenlor_bench "$@"
