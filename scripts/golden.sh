#!/usr/bin/env bash
# One golden result across every build: runs the seeded random table in each build that exists
# and fails unless every one prints "random table CRC 0x........" with the golden value from
# tests/support/cases.h. Every build listed below must exist: run it after scripts/test.sh's
# builds.
set -euo pipefail
cd "$(dirname "$0")/.."

golden=$(sed -n 's/.*kRandomTableCrc = 0x\([0-9A-Fa-f]*\)u;.*/\1/p' tests/support/cases.h | tr a-f A-F)
[ -n "$golden" ] || { echo "golden: no kRandomTableCrc in tests/support/cases.h"; exit 1; }
status=0
rows=0

# check LABEL COMMAND...: every CRC line the command prints must be the golden one.
check() {
  local label="$1"
  shift
  local out crcs
  out=$("$@" 2>&1) || true
  crcs=$(printf '%s\n' "$out" | sed -n 's/^random table CRC 0x\([0-9A-F]\{8\}\)$/\1/p')
  if [ -z "$crcs" ]; then
    printf '  %-40s %s\n' "$label" "NO RESULT"
    printf '%s\n' "$out" | tail -n 20
    status=1
    return
  fi
  for crc in $crcs; do
    rows=$((rows + 1))
    if [ "$crc" = "$golden" ]; then
      printf '  %-40s 0x%s\n' "$label" "$crc"
    else
      printf '  %-40s 0x%s  DIFFERS\n' "$label" "$crc"
      status=1
    fi
  done
}

echo "random table CRC by build (golden 0x$golden):"
check "native (libquenlor.so)" build/native/tests/quenlor_tests --gtest_filter='RandomTable.*'
check "sanitizers (clang, ASan+UBSan)" build/asan/tests/quenlor_tests --gtest_filter='RandomTable.*'

if [ "$status" -ne 0 ] || [ "$rows" -eq 0 ]; then
  echo "golden: the builds do not all give 0x$golden"
  exit 1
fi
echo "golden: all $rows results are 0x$golden"
