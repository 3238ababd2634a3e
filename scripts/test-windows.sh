#!/usr/bin/env bash
# Cross-builds the windows/amd64 client (the windows preset) and runs its tests under Wine. The
# first run on a machine also builds OpenSSL for mingw into /var/cache/tockwell (several minutes);
# later runs find it there. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
TOCKWELL_OPENSSL_MINGW=$(bash scripts/build-openssl-mingw.sh)
export TOCKWELL_OPENSSL_MINGW
cmake --preset windows >/dev/null
cmake --build --preset windows -j2

# A fresh wine prefix in the build folder, and one wine server for all the tests, so that each
# test does not pay for starting it; without Mono and Gecko, which a console program never needs.
export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k || true' EXIT
wineboot --init >/dev/null 2>&1
# shellcheck source=scripts/lib/ctest_rerun.sh
source scripts/lib/ctest_rerun.sh
ctest_rerun build/windows ctest --preset windows "$@"
