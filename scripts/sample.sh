#!/usr/bin/env bash
# The main job: installs what is missing, builds the engine, compiles the sample setup
# (tools/sample: its dialogs through tools/dfmc) and runs it under wine64 on a private display.
#   scripts/sample.sh        walks the wizard as a person would (tests/e2e/wizard_driver.py:
#                            Next, the license box, Next ... Finish), with a screenshot of every
#                            page in build-x86_64/sample/shots/
#   scripts/sample.sh /s     runs it silently (no window)
# and prints the setup log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" x86_64 "$here/build-x86_64" zovstub zovlib zovexit zovwin
out="$here/build-x86_64/sample"
rm -rf "$out"
exe=$(python3 "$here/tools/sample/sample.py" --engine "$here/build-x86_64/bin" --out "$out")
export WINEPREFIX="${WINEPREFIX:-$here/build-x86_64/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export ZOV_BIN="$here/build-x86_64/bin" ZOV_SOURCE="$here" ZOV_WINE_RUN="$here/scripts/wine-run.sh"
"$here/scripts/wine-prefix.sh"
source "$here/scripts/display.sh"
trap stop_private_display EXIT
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
  iconv -f UTF-16LE -t UTF-8 "$log"
fi
exit "$code"
