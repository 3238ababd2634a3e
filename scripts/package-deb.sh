#!/usr/bin/env bash
# Builds the Debian package from the static preset and prints its path,
# build/static/tockwell_<version>_<architecture>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset static >/dev/null
cmake --build --preset static
log=$(cpack --config build/static/CPackConfig.cmake -B "$PWD/build/static")
# cpack names the file it wrote: "CPack: - package: PATH generated."
package=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$log")
if [[ ! -f $package ]]; then
  printf '%s\n' "$log" >&2
  echo "package-deb: cpack wrote no package" >&2
  exit 1
fi
echo "$package"
