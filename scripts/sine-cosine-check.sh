#!/usr/bin/env bash
# The exhaustive check of the library's sine and cosine: every turn angle a single can give,
# compared with glibc, every disagreement and every value near a rounding boundary settled with
# mpmath. Takes a few minutes on 8 cores; CI runs every 65537th angle (ctest -R SineCosine).
# Usage: scripts/sine-cosine-check.sh [threads]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make g++ python3 python3-mpmath
threads=${1:-$(nproc)}
cmake --preset native >/dev/null
cmake --build --preset native -j"$threads" --target quenlor_sine_cosine_check
time tests/sine_cosine_check.sh build/native/tests/quenlor_sine_cosine_check --stride 1 \
  --samples 65536 --threads "$threads"
