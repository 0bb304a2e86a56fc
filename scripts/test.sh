#!/usr/bin/env bash
# The project's test command: installs what is missing, builds both configurations
# (x86_64 and the 32-bit deliverable) and runs every test under wine64.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" i686 "$here/build-i686"
"$here/scripts/build.sh" x86_64 "$here/build-x86_64"
"$here/scripts/run-tests.sh" "$here/build-x86_64"
