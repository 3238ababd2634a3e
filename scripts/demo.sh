#!/usr/bin/env bash
# Builds the client and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target tockwell
./build/release/tockwell version
./build/release/tockwell help run
