#!/usr/bin/env bash
# Cross-builds the windows/amd64 client (the windows preset) and runs its tests under Wine. The
# first run on a machine also builds OpenSSL for mingw into the machine's cache
# (scripts/lib/cache_dir.sh; a few minutes); later runs find it there. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
TOCKWELL_OPENSSL_MINGW=$(bash scripts/build-openssl-mingw.sh)
export TOCKWELL_OPENSSL_MINGW
cmake --preset windows >/dev/null
cmake --build --preset windows -j"${JOBS:-$(nproc)}"

# No path of the build machine is compiled into the executable (OpenSSL's directories above all,
# which Windows would look up on the current drive).
if leaked=$(strings build/windows/tockwell.exe | grep -E '/var/cache|openssl-build\.|/tmp/|/home/|/root/'); then
  echo "test-windows: build paths in tockwell.exe:" >&2
  echo "$leaked" >&2
  exit 1
fi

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
