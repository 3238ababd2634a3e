#!/usr/bin/env bash
# Builds the debug preset and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev "$@"
