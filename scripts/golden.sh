#!/usr/bin/env bash
# One golden result across every build: runs the seeded random table in each build and fails
# unless every run reports the golden CRC of tests/support/cases.h. A run reports a line holding
# "random" and "CRC 0x" followed by eight hex digits; a line of its own, "random table CRC 0x...
# WHAT", also names what ran. Every build listed below must exist: run this after scripts/test.sh's
# builds.
set -euo pipefail
cd "$(dirname "$0")/.."

golden=$(sed -n 's/.*kRandomTableCrc = 0x\([0-9A-Fa-f]*\)u;.*/\1/p' tests/support/cases.h | tr a-f A-F)
[ -n "$golden" ] || { echo "golden: no kRandomTableCrc in tests/support/cases.h"; exit 1; }
status=0
rows=0

# check LABEL COMMAND...: every CRC the command reports must be the golden one.
check() {
  local label="$1"
  shift
  local out found=0
  out=$("$@" 2>&1) || true
  # The DLL's host names the kernels the emulated CPU gave it.
  local kernels
  kernels=$(printf '%s\n' "$out" | sed -n 's/^vector kernels: *//p' | head -n 1)
  [ -z "$kernels" ] || label="$label ($kernels kernels)"
  while read -r crc what; do
    found=1
    rows=$((rows + 1))
    local verdict=""
    [ "$crc" = "$golden" ] || { verdict="  DIFFERS"; status=1; }
    printf '  %-62s 0x%s%s\n' "$label${what:+, $what}" "$crc" "$verdict"
  done < <(printf '%s\n' "$out" | sed -n -e 's/^random table CRC 0x\([0-9A-F]\{8\}\)\(.*\)$/\1\2/p;t' \
    -e 's/.*random.*CRC 0x\([0-9A-F]\{8\}\).*/\1/p')
  if [ "$found" = 0 ]; then
    printf '  %-62s %s\n' "$label" "NO RESULT"
    printf '%s\n' "$out" | tail -n 20
    status=1
  fi
}

tables='RandomTable.*:Cpu/Forced.*'
echo "random table CRC by build (golden 0x$golden):"
check "native gcc" build/native/tests/quenlor_tests --gtest_filter="$tables"
check "clang ASan+UBSan" build/asan/tests/quenlor_tests --gtest_filter="$tables"
# qemu's "max" CPU offers AVX2 (not AVX-512); "qemu32" offers SSE2 only.
for cpu in max qemu32; do
  check "Quenlor.dll, 32-bit host, qemu-i386 -cpu $cpu" \
    qemu-i386 -cpu "$cpu" build/dll/tests/dll_host/quenlor_dll_host build/dll/Quenlor.dll
done

if [ "$status" -ne 0 ]; then
  echo "golden: the builds do not all give 0x$golden"
  exit 1
fi
echo "golden: all $rows results are 0x$golden"
