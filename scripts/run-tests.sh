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
# The first Wine program of a session starts the server and the prefix's own processes
# (services, the desktop), and they keep the output handles they were given: started by a
# test, they would hold ctest's pipe of that test, which then counts as running until they
# end. They start here, once for the whole run, with their output elsewhere.
/usr/lib/wine/wineserver64 -p
"$here/scripts/wine-run.sh" "$dir/bin/zovwin.exe" --list >/dev/null 2>&1 </dev/null || true
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "$@"
