#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the native build, the DLL in its 32-bit host,
# the sanitizer build, a bounded fuzz run, and the check that every build gives the one golden
# result.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
scripts/build.sh
# The speed comparison, built and run briefly on the small sizes (scripts/bench.sh runs it all).
scripts/bench.sh --benchmark_min_time=0.01 --benchmark_filter='/(64x64|544x416)/'
ctest --preset native -j"$(nproc)"

# Quenlor.dll runs inside a 32-bit Linux test host under qemu-i386.
need_packages qemu-user
ctest --preset dll

scripts/sanitize.sh
scripts/fuzz.sh
scripts/golden.sh
