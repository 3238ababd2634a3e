#!/usr/bin/env bash
# Builds the static preset and checks that build/static/tockwell is fully static, stays under
# 8 MiB stripped, and runs `tockwell version` in an empty root that holds nothing but the binary
# (that last step needs root and is skipped otherwise). JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check-static: $*" >&2
  exit 1
}

cmake --preset static >/dev/null
cmake --build --preset static --parallel "${JOBS:-2}"
binary=build/static/tockwell

ldd_output=$(ldd "$binary" 2>&1 || true)
[[ $ldd_output == *"not a dynamic executable"* ]] || fail "$binary is dynamically linked: $ldd_output"
echo "check-static: ldd: not a dynamic executable"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
strip -o "$scratch/tockwell" "$binary"
size=$(stat -c %s "$scratch/tockwell")
limit=$((8 * 1024 * 1024))
echo "check-static: stripped size $size bytes ($((size * 100 / limit))% of 8 MiB)"
((size < limit)) || fail "the stripped binary is 8 MiB or larger"

if [[ $(id -u) -ne 0 ]]; then
  echo "check-static: not root, skipping the run in an empty root"
  exit 0
fi
mkdir "$scratch/root"
cp "$scratch/tockwell" "$scratch/root/tockwell"
version=$(chroot "$scratch/root" /tockwell version) || fail "tockwell version failed in an empty root"
[[ $version =~ ^tockwell\ [0-9]+\.[0-9]+\.[0-9]+\ \(commit\ [0-9a-f]{40}\)$ ]] ||
  fail "unexpected version line in an empty root: $version"
echo "check-static: in an empty root: $version"
