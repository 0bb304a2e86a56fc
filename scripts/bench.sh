#!/usr/bin/env bash
# Benchmarks of the engine against peers under 64-bit Wine (not part of the tests):
#   scripts/bench.sh [--build <folder>] [--quick] [--runs N] [--cases 1,2,3,4,5,6,7,8] [--fresh] [--diagnose missed|all|none]
# Builds the engine (default folder build-x86_64), makes the fixtures and peers in
# <folder>/bench and prints one table of medians and side-by-side ratios.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build-x86_64"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) dir="$2"; shift 2 ;;
    --build=*) dir="${1#--build=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
for tool in 7zz makensis wixl /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
"$here/scripts/build.sh" x86_64 "$dir" zovstub zovlib zovexit zovdisplay zovwebfetch
dir=$(cd "$dir" && pwd)
source "$here/scripts/display.sh"
trap stop_private_display EXIT
python3 "$here/tools/bench/bench.py" --build "$dir" "${args[@]}"
