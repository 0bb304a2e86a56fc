#!/usr/bin/env bash
# The main job: installs what is missing, builds the engine, compiles the sample setup
# (tools/sample) and runs it under wine64 with a setup log, then prints the log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" x86_64 "$here/build-x86_64" zovstub zovlib
out="$here/build-x86_64/sample"
rm -rf "$out"
python3 "$here/tools/zovscript/zovscript.py" build --engine "$here/build-x86_64/bin" --out "$out" \
  --name setup "$here/tools/sample/sample.zss" --res-dir "$here/tools/sample/media"
export WINEPREFIX="${WINEPREFIX:-$here/build-x86_64/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
"$here/scripts/wine-prefix.sh"
source "$here/scripts/display.sh"
trap stop_private_display EXIT
log="$out/setup.log"
set +e
timeout 300 /usr/lib/wine/wine64 "$out/setup.exe" "/l=Z:${log//\//\\}" "$@"
code=$?
set -e
echo "setup exit code: $code"
if [ -f "$log" ]; then
  echo "setup log ($log):"
  iconv -f UTF-16LE -t UTF-8 "$log"
fi
