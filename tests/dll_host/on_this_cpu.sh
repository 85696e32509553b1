#!/bin/sh
# Runs a command with the 32-bit test host, directly on this CPU, or exits 77 (skipped) where this
# kernel does not run i386 programs, saying so. The host without arguments prints its usage and
# exits 2.
# Usage: on_this_cpu.sh HOST [ARGS...]; with HOST `true`, only says whether it could.
host=$(dirname "$0")/../../build/dll/tests/dll_host/quenlor_dll_host
[ "$1" = true ] || host=$1
"$host" >/dev/null 2>&1
status=$?
if [ $status -ne 2 ]; then
  echo "skipped: this machine's kernel does not run 32-bit i386 programs itself (the host gave" \
    "status $status; 126 is an amd64 kernel without IA-32 emulation): the DLL runs under" \
    "qemu-i386 only"
  exit 77
fi
[ "$1" = true ] && exit 0
exec "$@"
