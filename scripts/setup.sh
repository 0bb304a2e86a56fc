#!/usr/bin/env bash
# Installs everything the build, the tests, the sample setup and the benchmarks need.
# Safe to run again: it only adds what is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/.deps"
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"

packages=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine64 xvfb x11-apps imagemagick xdotool
  googletest 7zip wixl msitools nsis mingw-w64-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The archive library is built over 7-Zip's own sources, taken from Debian's source package.
# Its source entries copy the machine's own binary entries (their URIs, suites, components
# and keyrings), so the sources come from wherever the machine's packages come from.
src_list=/etc/apt/sources.list.d/zovstub-src.sources
src_lines=/etc/apt/sources.list.d/zovstub-src.list
need_update=0
if [ ! -f "$src_list" ]; then
  stanzas=$(for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      { deb = 0
        for (i = 1; i <= NF; i++) if ($i ~ /^Types:/ && (" " substr($i, 7) " ") ~ /[[:space:]]deb[[:space:]]/) deb = 1
        if (!deb) next
        for (i = 1; i <= NF; i++) { if ($i ~ /^#/) continue; print ($i ~ /^Types:/ ? "Types: deb-src" : $i) }
        print "" }' "$f"
  done)
  lines=$(for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != "$src_lines" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done)
  if [ -z "$stanzas$lines" ]; then
    echo "setup: the machine's apt configuration has no package entries to take sources from" >&2
    exit 1
  fi
  [ -z "$lines" ] || printf '%s\n' "$lines" | $sudo tee "$src_lines" >/dev/null
  printf '%s\n' "$stanzas" | $sudo tee "$src_list" >/dev/null
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ] || [ ! -d "$deps/7zip" ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Both MinGW toolchains must use the posix thread model (std::thread, std::mutex).
for t in x86_64 i686; do
  for tool in g++ gcc; do
    if [ -e "/usr/bin/$t-w64-mingw32-$tool-posix" ]; then
      $sudo update-alternatives --set "$t-w64-mingw32-$tool" "/usr/bin/$t-w64-mingw32-$tool-posix" >/dev/null 2>&1 || true
    fi
  done
done

if [ ! -f "$deps/7zip/.complete" ]; then
  rm -rf "$deps/7zip" "$deps/7zip-src"
  mkdir -p "$deps/7zip-src"
  (cd "$deps/7zip-src" && apt-get source --download-only -qq 7zip)
  dsc=$(ls "$deps"/7zip-src/*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" "$deps/7zip" >/dev/null
  touch "$deps/7zip/.complete"
fi
echo "setup: ok"
