#!/usr/bin/env bash
# The main job: installs what is missing, builds the engine, compiles the sample setup
# (tools/sample: its dialogs through tools/dfmc, its package through wixl) and runs it under
# wine64 on a private display; the setup installs the sample product through Windows Installer.
#   scripts/sample.sh        walks the wizard as a person would (tests/e2e/wizard_driver.py:
#                            Next, the license box, Next ... Finish), with a screenshot of every
#                            page in build-x86_64/sample/shots/
#   scripts/sample.sh /s     runs it silently (no window)
#   scripts/sample.sh --native [/s]
#                            the native variant: the same product installed by the engine's own
#                            native engine, without Windows Installer (no Start menu shortcut)
# and prints the setup log, what was installed (the files, the uninstall entry) and the command
# line that removes it. An installation left by an earlier run is removed first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" x86_64 "$here/build-x86_64" zovstub zovlib zovexit zovwin
out="$here/build-x86_64/sample"
variant=()
args=()
for a in "$@"; do
  if [ "$a" = --native ]; then variant=(--native); else args+=("$a"); fi
done
set -- ${args[@]+"${args[@]}"}
rm -rf "$out"
exe=$(python3 "$here/tools/sample/sample.py" --engine "$here/build-x86_64/bin" --out "$out" ${variant[@]+"${variant[@]}"})
export WINEPREFIX="${WINEPREFIX:-$here/build-x86_64/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export ZOV_BIN="$here/build-x86_64/bin" ZOV_SOURCE="$here" ZOV_WINE_RUN="$here/scripts/wine-run.sh"
"$here/scripts/wine-prefix.sh"
source "$here/scripts/display.sh"
trap stop_private_display EXIT
wine=/usr/lib/wine/wine64
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sample Product'
data_arg="/p=Z:${out//\//\\}\\data\\"
# A value of the uninstall entry (the engine writes it in the 32-bit view, as a 32-bit engine does).
entry_value() {
  "$wine" reg query "$entry" /v "$1" /reg:32 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# The cached engine of an installation, from its uninstall string.
cached_engine() { entry_value UninstallString | cut -d'"' -f2; }
# The host path of a Windows path (short names resolved by Wine).
host_of() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
previous=$(cached_engine || true)
if [ -n "$previous" ]; then
  echo "sample: removing the earlier installation ($previous)"
  timeout 300 "$wine" "$previous" REMOVE=TRUE MODIFY=FALSE /s "$data_arg" || true
fi
log="$out/setup.log"
silent=0
for a in "$@"; do
  case "$a" in /s|-s|/S|-S|/qn|-qn) silent=1 ;; esac
done
set +e
if [ "$silent" = 1 ]; then
  timeout 300 /usr/lib/wine/wine64 "$exe" "/l=Z:${log//\//\\}" "$@"
  code=$?
  echo "setup exit code: $code"
else
  timeout 600 python3 "$here/tests/e2e/wizard_driver.py" "$exe" --shots "$out/shots" -- "/l=Z:${log//\//\\}" "$@"
  code=$?
fi
set -e
if [ -f "$log" ]; then
  echo "setup log ($log):"
  iconv -c -f UTF-16LE -t UTF-8 "$log"
fi
location=$(entry_value InstallLocation || true)
if [ -n "$location" ]; then
  echo
  echo "installed files ($location):"
  (cd "$(host_of "$location")" && for f in *; do
     if [ -d "$f" ]; then echo "  $f\\ ($(find "$f" -type f | wc -l) files)"; else echo "  $f"; fi
   done)
  echo "uninstall entry ($entry):"
  "$wine" reg query "$entry" /reg:32 | tr -d '\r' | sed -n 's/^    /  /p'
  echo "to remove it, run the cached engine as the uninstall entry does (silently, the sources named by /p=):"
  echo "  WINEPREFIX=$WINEPREFIX WINEDEBUG=-all $wine '$(cached_engine)' REMOVE=TRUE MODIFY=FALSE /s '$data_arg'"
else
  echo "sample: nothing was installed"
fi
exit "$code"
