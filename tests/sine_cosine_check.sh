#!/usr/bin/env bash
# Runs quenlor_sine_cosine_check with the given options and settles its records with mpmath; fails
# when either does. Usage: sine_cosine_check.sh PROGRAM [OPTIONS...]
set -euo pipefail
program=$1
shift
records=$(mktemp)
trap 'rm -f "$records"' EXIT
status=0
"$program" "$@" >"$records" || status=1
python3 "$(dirname "$0")/sine_cosine_reference.py" <"$records" || status=1
exit $status
