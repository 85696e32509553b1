#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build/fuzz) and runs them side by side for a bounded time,
# each starting from its corpus and kept crash inputs under fuzz/.
#   scripts/fuzz.sh [seconds in all]   (default: $QUENLOR_FUZZ_SECONDS, else 180)
# The time is shared out evenly: each target runs for its part of it, all at once.
# A crash input is written to build/fuzz/crashes/<target>/ and printed in hex. Once the fault is
# fixed, keep it as fuzz/regression/<target>/<name>: the test suite replays it in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake make clang-14 libclang-rt-14-dev llvm-14 libgtest-dev

total="${1:-${QUENLOR_FUZZ_SECONDS:-180}}"
targets=(matrix angle resample draw filter levels)
seconds=$((total / ${#targets[@]}))
[ "$seconds" -ge 1 ] || seconds=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target "${targets[@]/#/quenlor_fuzz_}"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

pids=()
for t in "${targets[@]}"; do
  work="build/fuzz/work/$t"
  crashes="build/fuzz/crashes/$t"
  mkdir -p "$work" "$crashes"
  seeds=("fuzz/corpus/$t")
  [ -d "fuzz/regression/$t" ] && seeds+=("fuzz/regression/$t")
  "build/fuzz/fuzz/quenlor_fuzz_$t" -max_total_time="$seconds" -timeout=10 \
    -dict=fuzz/floats.dict -artifact_prefix="$crashes/" -print_final_stats=1 \
    "$work" "${seeds[@]}" >"build/fuzz/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  log="build/fuzz/$t.log"
  ok=1
  wait "${pids[$i]}" || ok=0
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$ok" = 1 ]; then
    echo "fuzz $t: ${runs:-?} inputs in ${seconds} s, every property held"
  else
    status=1
    echo "fuzz $t: FAILED after ${runs:-?} inputs"
    tail -n 60 "$log"
    for crash in build/fuzz/crashes/"$t"/*; do
      [ -f "$crash" ] && { echo "$crash:"; od -An -tx1 -v "$crash"; }
    done
  fi
done
exit "$status"
