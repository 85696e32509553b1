#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the native build, the DLL in its 32-bit host,
# the release package, the sanitizer build, a bounded fuzz run, the browser playground, and the
# check that every build gives the one golden result.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
scripts/build.sh
# The speed comparison, built and run briefly on the small sizes: that every path runs and draws
# the scalar reference's pixels. Its timings and goals mean nothing in so short a run, so they go
# to a log, shown if it fails (scripts/bench.sh runs it all, for figures).
bench_log=build/bench/smoke.log
mkdir -p build/bench
echo "bench: building the speed comparison and running it briefly..."
if ! scripts/bench.sh --benchmark_min_time=0.01 --benchmark_filter='/(64x64|544x416)/' \
  >"$bench_log" 2>&1; then
  cat "$bench_log"
  echo "bench: FAILED (log: $bench_log)"
  exit 1
fi
echo "bench: every case ran at 64x64 and 544x416, each library path drawing the scalar" \
  "reference's pixels (a smoke run, no figures: $bench_log)"
# The sampled sine and cosine check settles its records with mpmath.
need_packages python3 python3-mpmath
ctest --preset native -j"$(nproc)"
# Test names are the tests' own, short and free of printed parameters, so that `ctest -R NAME`
# finds the same test in every build.
unwieldy=$(ctest --preset native -N | sed -n 's/^ *Test *#[0-9]*: //p' | awk 'length($0) > 100 || /#/')
if [ -n "$unwieldy" ]; then
  printf 'test names too long or with a printed parameter:\n%s\n' "$unwieldy"
  exit 1
fi

# Quenlor.dll runs inside a 32-bit Linux test host under qemu-i386.
need_packages qemu-user
ctest --preset dll
# ctest names a skipped test without its reason.
if ! reason=$(tests/dll_host/on_this_cpu.sh true); then
  echo "DllRunsInA32BitHostOnThisCpu and DllRunsInA32BitHostOnThisCpuWithAvx2Kernels $reason"
fi
# The release zip: the same bytes from two folders, and what a game maker needs in it.
tests/package_test.sh

scripts/sanitize.sh
scripts/fuzz.sh

# The browser playground: its two modules, scalar and SIMD, rebuilt from this source (and checked
# against the ones committed, which the page loads from disk), then the page driven in Debian's
# Chromium and compared with quenlor-preview. The library's tables run in the same WebAssembly
# under Node in golden.sh.
scripts/playground.sh
modules=(docs/playground/quenlor-playground.js docs/playground/quenlor-playground-simd.js)
if [ -n "$(git status --porcelain -- "${modules[@]}")" ]; then
  echo "${modules[*]}: stale or not committed; scripts/playground.sh rebuilt them: commit them"
  exit 1
fi
need_packages chromium
command -v node >/dev/null || need_packages nodejs
command -v npm >/dev/null || need_packages npm
# npm fetches puppeteer-core from its registry over HTTPS.
need_packages ca-certificates
# The SIMD kernels against the scalar reference, in WebAssembly under Node.
node build/wasm-simd/playground/quenlor_variant_tests.js --gtest_brief=1
(cd playground && npm ci --no-audit --no-fund --loglevel=error &&
  QUENLOR_PREVIEW="$PWD/../build/native/tools/quenlor-preview" node --test test/)

scripts/golden.sh
echo "scripts/test.sh: everything passed (native and sanitizer builds, Quenlor.dll under" \
  "qemu-i386, the release zip, fuzzing, the playground, golden CRCs)"
