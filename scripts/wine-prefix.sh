#!/usr/bin/env bash
# Creates the Wine prefix named by WINEPREFIX once (safe to call from parallel tests).
# Every prefix beside it (the tests that restart or fill a prefix have their own) is a copy of
# one template made once per folder: a copy takes a fraction of a second, a new prefix many.
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"
# The marker names the prefix's make-up: a prefix made by an older form of this script is
# brought up to date where it stands.
ready=.zov-ready-3
[ -f "$WINEPREFIX/$ready" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
template="$(dirname "$WINEPREFIX")/wineprefix-template"

# Makes the prefix at $1 the way the tests need it.
make_prefix() {
  WINEPREFIX="$1" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  # Without a window manager on the test display, Wine waits for one at every hide of a
  # managed window (about 2 s); windows it draws itself take no wait.
  WINEPREFIX="$1" /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    >/dev/null 2>&1 || true
  # A program that faults ends with its fault printed, instead of waiting behind Wine's crash
  # dialog on a display nobody looks at.
  WINEPREFIX="$1" /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
    /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  # ... and with the fault's code as its exit code: the debugger Wine starts by default ends the
  # program with 0, which a test would take for success. Without a debugger to start, Wine ends
  # the program at once.
  WINEPREFIX="$1" /usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Auto /d 0 /f >/dev/null 2>&1 || true
  WINEPREFIX="$1" /usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /d '' /f >/dev/null 2>&1 || true
  # Every 64-bit Windows has the program folders in the 32-bit registry view as well; the
  # wine64-only prefix lacks them, and a setup would then show the short form of the folder.
  WINEPREFIX="$1" /usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' /reg:32 \
    /v ProgramFilesDir /d 'C:\Program Files (x86)' /f >/dev/null 2>&1 || true
  WINEPREFIX="$1" /usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' /reg:32 \
    /v CommonFilesDir /d 'C:\Program Files (x86)\Common Files' /f >/dev/null 2>&1 || true
  # The registry is written out when the prefix's server ends.
  WINEPREFIX="$1" /usr/lib/wine/wineserver64 -w || true
  touch "$1/$ready"
}

exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$WINEPREFIX/$ready" ] && exit 0
if [ -e "$WINEPREFIX" ]; then
  # A folder that is there already is made a prefix where it stands, never replaced.
  make_prefix "$WINEPREFIX"
  exit 0
fi
exec 8>"$template.lock"
flock 8
if [ ! -f "$template/$ready" ]; then
  [ -e "$template" ] && mv "$template" "$template.stale.$$" && rm -rf "$template.stale.$$"
  make_prefix "$template"
fi
exec 8>&-
cp -a "$template" "$WINEPREFIX.partial.$$"
mv "$WINEPREFIX.partial.$$" "$WINEPREFIX"
