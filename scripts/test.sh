#!/usr/bin/env bash
# Builds the Debian package from the static preset, then the debug preset, and runs the whole test
# suite, so that it also checks the package and the static executable in an empty root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package-deb.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev "$@"
