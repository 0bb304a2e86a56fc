#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh x86_64|i686 [build folder] [ninja targets...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
arch="${1:-x86_64}"
dir="${2:-$here/build-$arch}"
shift $(( $# >= 2 ? 2 : $# ))
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-$arch.cmake" >/dev/null
fi
cmake --build "$dir" -- "$@"
