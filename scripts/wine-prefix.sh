#!/usr/bin/env bash
# Creates the Wine prefix named by WINEPREFIX once (safe to call from parallel tests).
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"
[ -f "$WINEPREFIX/.zov-ready" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.zov-ready" ]; then
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  # Without a window manager on the test display, Wine waits for one at every hide of a
  # managed window (about 2 s); windows it draws itself take no wait.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  # A program that faults ends with its fault printed, instead of waiting behind Wine's crash
  # dialog on a display nobody looks at.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver64 -w || true
  touch "$WINEPREFIX/.zov-ready"
fi
