#!/usr/bin/env bash
# Runs a Windows program of the build under 64-bit Wine in the test prefix.
# The prefix is WINEPREFIX when set, else <build>/wineprefix beside the program's bin folder;
# it is created on first use (serialised, since ctest runs tests in parallel).
set -euo pipefail
prog="$1"; shift
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(cd "$(dirname "$prog")/.." && pwd)/wineprefix"
fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"
export WINELOADER="${WINELOADER:-/usr/lib/wine/wine64}"
"$(dirname "$0")/wine-prefix.sh"
exec "$WINELOADER" "$prog" "$@"
