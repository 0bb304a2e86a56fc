#!/usr/bin/env bash
# Fuzz campaigns and replays of one target under wine64:
#   scripts/fuzz.sh TARGET MINUTES [SEED]     a campaign over tests/fuzz/corpus/TARGET: findings
#                                             (crashes, hangs, memory blow-ups) are saved into its
#                                             findings/ folder, inputs that reach new results
#                                             into the corpus folder itself (new-*.bin)
#   scripts/fuzz.sh TARGET --replay PATH...   every file (or every file of each folder) once,
#                                             each crash, hang (60 s; 5 s in a campaign) or
#                                             blow-up (1 GB) reported
#   scripts/fuzz.sh --list                    the targets
# TARGET is a reader's name (CompiledScript, DefinitionFile, Picture, ...). The build is
# ZOV_BUILD (default build-x86_64 of the checkout); the target program is built when missing.
# Campaigns share one Wine prefix (<build>/wineprefix-fuzz), whose wineserver stays up while
# any of them runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${ZOV_BUILD:-$here/build-x86_64}"
targets="$here/tests/fuzz/targets"

if [ "${1:-}" = "--list" ]; then
  for f in "$targets"/*Fuzz.cpp; do basename "$f" Fuzz.cpp; done
  exit 0
fi
if [ $# -lt 2 ]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
target="$1"; shift
if [ ! -f "$targets/${target}Fuzz.cpp" ]; then
  echo "no fuzz target $target (scripts/fuzz.sh --list)" >&2
  exit 2
fi
[ -d "$build" ] || { echo "no build at $build (scripts/build.sh x86_64)" >&2; exit 2; }
build=$(cd "$build" && pwd)
program="$build/bin/fuzz_readers.exe"
[ -f "$program" ] || cmake --build "$build" --target fuzz_readers -- -j3

export WINEPREFIX="${WINEPREFIX:-$build/wineprefix-fuzz}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
source "$here/scripts/display.sh"
trap stop_private_display EXIT
"$here/scripts/wine-prefix.sh"
# One server for every run on this prefix, kept a minute after the last one ends. Wine's own
# background processes start with the first program and keep its output handles: a first
# program without any keeps a pipe from this script's output from staying open.
/usr/lib/wine/wineserver64 -p60 </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wine64 cmd /c rem </dev/null >/dev/null 2>&1 || true

if [ "$1" = "--replay" ]; then
  shift
  [ $# -ge 1 ] || { echo "--replay needs a file or folder" >&2; exit 2; }
  paths=()
  for p in "$@"; do paths+=("$(cd "$(dirname "$p")" && pwd)/$(basename "$p")"); done
  exec /usr/lib/wine/wine64 "$program" "--target=$target" --replay "${paths[@]}"
fi

minutes="$1"
seed="${2:-$(date +%s)}"
corpus="$here/tests/fuzz/corpus/$target"
mkdir -p "$corpus/findings"
/usr/lib/wine/wine64 "$program" "--target=$target" --campaign "$corpus" "$corpus/findings" "$(( minutes * 60 ))" "$seed"
found=$(find "$corpus/findings" -type f | wc -l)
echo "$target: $found saved finding(s) in $corpus/findings"
