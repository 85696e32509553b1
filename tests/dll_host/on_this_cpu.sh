#!/bin/sh
# Runs a command with the 32-bit test host, directly on this CPU, or exits 77 (skipped) where this
# kernel does not run i386 programs. The host without arguments prints its usage and exits 2.
# Usage: on_this_cpu.sh HOST [ARGS...]; with HOST `true`, only says whether it could.
host=$(dirname "$0")/../../build/dll/tests/dll_host/quenlor_dll_host
[ "$1" = true ] || host=$1
"$host" >/dev/null 2>&1
[ $? -eq 2 ] || exit 77
[ "$1" = true ] && exit 0
exec "$@"
