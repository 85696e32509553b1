#!/usr/bin/env bash
# One golden result per table across every build: runs the seeded random table, the random draw
# table and the random filter table in each build and fails unless every run reports the golden
# CRCs of tests/support/cases.h. A run reports a line "random table CRC 0x... WHAT", "draw table
# CRC 0x... WHAT" or "filter table CRC 0x... WHAT", eight hex digits and what ran. Every build
# listed below must exist: run this after scripts/test.sh's builds.
set -euo pipefail
cd "$(dirname "$0")/.."

golden_of() {  # the constant's name in cases.h
  sed -n "s/.*$1 = 0x\([0-9A-Fa-f]*\)u;.*/\1/p" tests/support/cases.h | tr a-f A-F
}
declare -A golden=([random]=$(golden_of kRandomTableCrc) [draw]=$(golden_of kDrawTableCrc)
  [filter]=$(golden_of kFilterTableCrc))
for table in random draw filter; do
  [ -n "${golden[$table]}" ] || { echo "golden: no $table table CRC in tests/support/cases.h"; exit 1; }
done
status=0
rows=0

# check LABEL TABLES COMMAND...: the command must report each of TABLES with its golden CRC.
check() {
  local label="$1" tables="$2"
  shift 2
  local out
  out=$("$@" 2>&1) || true
  # The DLL's host names the kernels the emulated CPU gave it.
  local kernels
  kernels=$(printf '%s\n' "$out" | sed -n 's/^vector kernels: *//p' | head -n 1)
  [ -z "$kernels" ] || label="$label ($kernels kernels)"
  local -A found=()
  while read -r table crc what; do
    found[$table]=1
    rows=$((rows + 1))
    local verdict=""
    [ "$crc" = "${golden[$table]}" ] || { verdict="  DIFFERS"; status=1; }
    printf '  %-6s %-70s 0x%s%s\n' "$table" "$label${what:+, $what}" "$crc" "$verdict"
  done < <(printf '%s\n' "$out" |
    sed -n 's/^\(random\|draw\|filter\) table CRC 0x\([0-9A-F]\{8\}\)\(.*\)$/\1 \2\3/p')
  for table in $tables; do
    if [ -z "${found[$table]:-}" ]; then
      printf '  %-6s %-70s %s\n' "$table" "$label" "NO RESULT"
      printf '%s\n' "$out" | tail -n 20
      status=1
    fi
  done
}

tables='RandomTable.*:DrawTable.*:FilterTable.*:Cpu/Forced.*'
echo "table CRC by build (golden: random 0x${golden[random]}, draw 0x${golden[draw]}, filter 0x${golden[filter]}):"
check "native gcc" "random draw filter" build/native/tests/quenlor_tests --gtest_filter="$tables"
check "clang ASan+UBSan" "random draw filter" build/asan/tests/quenlor_tests --gtest_filter="$tables"
host=(build/dll/tests/dll_host/quenlor_dll_host build/dll/Quenlor.dll)
# qemu's "max" CPU offers AVX2 (not AVX-512); "qemu32" offers SSE2 only.
check "qemu-i386 -cpu max" "random draw filter" qemu-i386 -cpu max "${host[@]}"
check "qemu-i386 -cpu qemu32" "random draw filter" qemu-i386 -cpu qemu32 "${host[@]}"
# Where the kernel runs i386 programs itself, the host on the real CPU too, AVX-512 included.
if reason=$(tests/dll_host/on_this_cpu.sh true); then
  check "32-bit host on this CPU" "random draw filter" "${host[@]}"
  check "32-bit host on this CPU" "random draw filter" env QUENLOR_HOST_NO_AVX512=1 "${host[@]}"
else
  echo "  32-bit host on this CPU: $reason"
fi

check "WebAssembly (emscripten), under Node" "random draw filter" node build/wasm/playground/quenlor_exactness.js
check "WebAssembly (emscripten), under Node" "random draw filter" node build/wasm-simd/playground/quenlor_exactness.js

if [ "$status" -ne 0 ]; then
  echo "golden: the builds do not all give the golden CRCs"
  exit 1
fi
echo "golden: all $rows results are golden (random 0x${golden[random]}, draw 0x${golden[draw]}, filter 0x${golden[filter]})"
