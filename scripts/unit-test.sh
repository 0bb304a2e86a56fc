#!/usr/bin/env bash
# Runs one module of a unit-test program under wine64 for ctest:
#   scripts/unit-test.sh <test program> --module=<test file>
# The program's first line is "ZOVTEST STARTED". Wine now and then loses a program it starts
# while many start at once, before the program's first instruction; a run that ends without
# that line is such a start: it is said so and tried again (twice at most), while a run that
# started reports as it ended (a run with exit code 0 only once it printed its summary). The
# output goes through a file, so that a program of Wine's that the run starts and that outlives
# it (a service) keeps no pipe of ctest's open.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
code=1
for attempt in 1 2 3; do
  "$here/wine-run.sh" "$@" >"$out" 2>&1 </dev/null
  code=$?
  if [ "$code" -eq 0 ] || grep -q '^ZOVTEST STARTED' "$out"; then
    cat "$out"
    # A program that ends early with exit code 0 (a test that ended the process, or a fault
    # Wine's debugger took) has not passed: only a run that reached its summary has.
    if [ "$code" -eq 0 ] && ! grep -q '^\[  PASSED  \]' "$out"; then
      echo "unit-test: $1 ended with exit code 0 before the summary of its tests" >&2
      exit 1
    fi
    exit "$code"
  fi
  echo "unit-test: $1 never got going (exit code $code, attempt $attempt); its output:" >&2
  cat "$out" >&2
done
exit "$code"
