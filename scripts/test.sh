#!/usr/bin/env bash
# Builds the Debian package from the static preset, the release preset's whole tree, then the debug
# preset, and runs the whole test suite, so that it also checks the package and the static
# executable (and its built-in trust store) in an empty root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package-deb.sh
# The static client again with a test CA as its built-in trust store, for the empty-root check.
cmake --build --preset static --target tockwell-test-roots
# The release preset's whole tree, tests included, as the README's first Building command builds
# it: optimised builds meet warnings that debug builds never see.
cmake --preset release >/dev/null
cmake --build --preset release
cmake --preset dev >/dev/null
cmake --build --preset dev
# shellcheck source=scripts/lib/ctest_rerun.sh
source scripts/lib/ctest_rerun.sh
ctest_rerun build/dev ctest --preset dev "$@"
# The hostile-world tests once more, against the static client that ships: its limits are the ones
# that matter (three descriptors, a small address space, what the C library does when linked in).
TOCKWELL_TEST_BINARY=$PWD/build/static/tockwell ctest_rerun build/dev ctest --test-dir build/dev \
  --output-on-failure -j "$(nproc)" -R '^HostileWorld'
