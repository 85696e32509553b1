#!/usr/bin/env bash
# Builds the library and the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, build/asan) and runs it. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make clang-14 libclang-rt-14-dev llvm-14 libgtest-dev libpng-dev ruby

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --preset asan -j"$(nproc)"
