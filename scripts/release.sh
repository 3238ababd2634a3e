#!/usr/bin/env bash
# Builds the release artefacts of the checked-out commit into OUTPUT_DIR (default build/release):
#
#   tockwell-<version>-linux-amd64, -linux-arm64, -linux-armv7   fully static executables
#   tockwell-<version>-windows-amd64.exe                          when the tree has a Windows preset
#   tockwell_<version>_amd64.deb, _arm64.deb, _armhf.deb          Debian packages
#   tockwell-<version>-image.oci.tar                              the multi-arch client image
#   SHA256SUMS                                                    the checksums of all the above
#
# It builds from a clean tree: the commit is exported with git archive into a fresh directory, so
# nothing uncommitted and no earlier build comes along, and it refuses a tree with changes. The
# build is reproducible: two runs on one commit give the same bytes, wherever they run. Every time
# stamp is the commit's (SOURCE_DATE_EPOCH), the compiler keeps the build paths out of the
# executables, and cpack, gzip and the image archive write fixed times and sorted entries.
#
# Usage: scripts/release.sh [OUTPUT_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$repo/build/release}")

if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "release: the tree has uncommitted changes; commit or stash them first" >&2
  exit 1
fi
commit=$(git -C "$repo" rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/tockwell-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src"
git -C "$repo" archive "$commit" | tar -x -C "$src"
version=$(sed -n 's/^project(tockwell VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
presets=$(cd "$src" && cmake --list-presets)
has_preset() { grep -q "^ *\"$1\"" <<<"$presets"; }

# Builds one static preset from the exported tree: the executable (and its Debian package).
build_preset() {
  local preset=$1
  echo "release: building $preset" >&2
  # The Windows client links OpenSSL cross-built once per machine (scripts/build-openssl-mingw.sh).
  if [[ $preset == windows && -z ${TOCKWELL_OPENSSL_MINGW:-} ]]; then
    TOCKWELL_OPENSSL_MINGW=$(bash "$src/scripts/build-openssl-mingw.sh")
    export TOCKWELL_OPENSSL_MINGW
  fi
  (cd "$src" && cmake --preset "$preset" -DTOCKWELL_COMMIT="$commit" >/dev/null &&
    cmake --build --preset "$preset" -j2 >/dev/null)
}

# preset | executable name | Debian architecture (empty: no package)
while IFS='|' read -r preset name deb_architecture; do
  has_preset "$preset" || { echo "release: no preset $preset, skipping $name" >&2; continue; }
  build_preset "$preset"
  build=$src/build/$preset
  case $name in
    *.exe) cp "$build/tockwell.exe" "$out/tockwell-$version-$name" ;;
    *) cp "$build/tockwell" "$out/tockwell-$version-$name" ;;
  esac
  if [[ -n $deb_architecture ]]; then
    (cd "$src" && cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null)
    cp "$build/package/tockwell_${version}_$deb_architecture.deb" "$out/"
  fi
done <<'TARGETS'
static|linux-amd64|amd64
static-arm64|linux-arm64|arm64
static-armv7|linux-armv7|armhf
windows|windows-amd64.exe|
TARGETS

# The image index, one member per Linux executable built above.
members=()
for pair in linux/amd64=linux-amd64 linux/arm64=linux-arm64 linux/arm/v7=linux-armv7; do
  executable=$out/tockwell-$version-${pair#*=}
  [[ -f $executable ]] && members+=("${pair%%=*}=$executable")
done
bash "$src/scripts/build-image.sh" "$out/tockwell-$version-image.oci.tar" "$work/image" \
  "${members[@]}" >/dev/null

(cd "$out" && sha256sum -- tockwell* >SHA256SUMS)
cat "$out/SHA256SUMS"
