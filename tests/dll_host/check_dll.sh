#!/usr/bin/env bash
# Reads Quenlor.dll with the cross tools, independently of the test host's loader: a PE32 i386
# DLL; exports QuenlorA @1, QuenlorM @2, QuenlorD @3, QuenlorL @4 and QuenlorF @5 and nothing
# else; imports only free, malloc, memcpy and memset from msvcrt.dll and
# IsProcessorFeaturePresent from kernel32.dll; enters at the library's own load-notification handler; has no TLS directory, no
# static constructors, and no x87 instruction in its code.
#
# Usage: check_dll.sh Quenlor.dll i686-w64-mingw32-objdump
set -euo pipefail
dll=$1
objdump=${2:-i686-w64-mingw32-objdump}
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
expect() {  # what, actual, expected
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}

headers=$("$objdump" -p "$dll")
symbols=$("$objdump" -t "$dll")
code=$("$objdump" -d --no-show-raw-insn "$dll")

expect "file format" "$(sed -n 's/.*file format //p' <<<"$headers" | head -1)" "pei-i386"
expect "optional header" "$(awk '$1 == "Magic" {print $2, $3}' <<<"$headers")" "010b (PE32)"
grep -qx $'\tDLL' <<<"$headers" || fail "the DLL characteristic is not set"

# Export name table entries are "[index] name"; the ordinal is the base plus the index.
base=$(awk '$1 == "Ordinal" && $2 == "Base" {print $3}' <<<"$headers" | head -1)
exports=$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && NF == 0 {on = 0}
  on {gsub(/[\[\]]/, " "); print base + $1, $2}' <<<"$headers" | sort | paste -sd ' ')
expect "exports (ordinal name)" "$exports" "1 QuenlorA 2 QuenlorM 3 QuenlorD 4 QuenlorL 5 QuenlorF"
expect "export address table entries" \
  "$(awk '$1 == "Export" && $2 == "Address" && $3 == "Table" && NF == 4 {print $4; exit}' <<<"$headers")" \
  "00000005"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort | paste -sd ' ')
expect "imported DLLs" "$dlls" "kernel32.dll msvcrt.dll"
imports=$(awk '
  /DLL Name:/ {on = 1; next}
  on && /vma:/ {next}
  on && NF == 0 {on = 0}
  on && NF >= 3 {print $3}' <<<"$headers" | sort | paste -sd ' ')
expect "imported functions" "$imports" "IsProcessorFeaturePresent free malloc memcpy memset"

for entry in "Entry 9 " "Entry d "; do
  dir=$(grep "^$entry" <<<"$headers" | awk '{print $3, $4}')
  expect "data directory ${entry}(TLS, delay imports)" "$dir" "00000000 00000000"
done

# The entry point must be the handler's address.
image_base=$((16#$(awk '$1 == "ImageBase" {print $2}' <<<"$headers")))
entry_rva=$((16#$(awk '$1 == "AddressOfEntryPoint" {print $2}' <<<"$headers")))
entry_symbol=$(awk -v want="$(printf '%08x' $((image_base + entry_rva)))" '
  /^[0-9a-f]+ <.*>:$/ && $1 == want {print $2}' <<<"$code" | tr -d '<>:')
expect "entry point" "$entry_symbol" "_QuenlorLoadNotification@12"

# Nothing runs static constructors here: the list between its -1 and 0 markers must be empty.
symbol_value() { awk -v name="$1" '$NF == name {print $(NF - 1)}' <<<"$symbols" | head -1; }
ctor=$(symbol_value __CTOR_LIST__)
dtor=$(symbol_value __DTOR_LIST__)
if [ -z "$ctor" ] || [ -z "$dtor" ]; then
  fail "no __CTOR_LIST__ or __DTOR_LIST__ symbol to check for static constructors"
else
  expect "bytes of the constructor list" "$((dtor - ctor))" "8"
fi

# No x87 instruction at all: x87 arithmetic rounds by the caller's precision control, and even a
# load raises the caller's unmasked invalid or denormal exception. The DLL then never needs the
# x87 control word (a float returned from a call travels through st0 on i686: keep such functions
# inline).
x87=$(awk -F'\t' 'NF >= 2 {split($2, a, " "); print a[1]}' <<<"$code" |
  grep -E '^(f|wait$)' | sort -u | paste -sd ' ' || true)
expect "x87 instructions" "$x87" ""

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "$dll: PE32 i386 DLL; exports $exports; imports from msvcrt.dll: $imports; entry $entry_symbol"
