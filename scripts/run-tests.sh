#!/usr/bin/env bash
# Runs the tests of a built x86_64 configuration under wine64 on a private display:
#   scripts/run-tests.sh [build folder] [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="${1:-$here/build-x86_64}"
shift $(( $# >= 1 ? 1 : 0 ))
dir=$(cd "$dir" && pwd)
export WINEPREFIX="${WINEPREFIX:-$dir/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
source "$here/scripts/display.sh"
cleanup() {
  WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
  stop_private_display
}
trap cleanup EXIT
"$here/scripts/wine-prefix.sh"
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "$@"
