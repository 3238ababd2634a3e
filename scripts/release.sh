#!/usr/bin/env bash
# Builds the release artefacts of the checked-out commit into OUTPUT_DIR (default build/dist, a
# folder no example builds into):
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
# OUTPUT_DIR is made by the script; an existing one is emptied only when an earlier run made it
# (it holds .tockwell-release), so that no folder of anyone else's is ever deleted. One line per
# step goes to standard error and the build tools' own output to OUTPUT_DIR/.release.log; a failed
# step is named with the log's last lines, and what it made is removed (rootless image storage
# included).
#
# Usage: scripts/release.sh [OUTPUT_DIR]
#   JOBS  build parallelism (default: the number of cores)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$repo/build/dist}")
jobs=${JOBS:-$(nproc)}
marker=.tockwell-release

if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "release: the tree has uncommitted changes; commit or stash them first" >&2
  exit 1
fi
commit=$(git -C "$repo" rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

if [[ -e $out && ! -f $out/$marker && -n $(ls -A "$out" 2>/dev/null) ]]; then
  echo "release: $out exists and was not made by release.sh; name an empty or new folder" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out"
touch "$out/$marker"
log=$out/.release.log
: >"$log"
work=$(mktemp -d "${TMPDIR:-/tmp}/tockwell-release.XXXXXX")
step="exporting $commit"
# shellcheck disable=SC2317  # called by the exit trap
finish() {
  local status=$?
  if ((status != 0)); then
    echo "release: failed while $step (status $status)" >&2
    tail -n 30 "$log" >&2 || true
  fi
  # Rootless buildah storage is owned by the user namespace's IDs: only buildah unshare removes it.
  if [[ -e $work/image && $(id -u) -ne 0 ]]; then buildah unshare rm -rf "$work/image" || true; fi
  rm -rf "$work"
}
trap finish EXIT
say() {
  step=$1
  echo "release: $step" >&2
}
src=$work/src
mkdir -p "$src"
git -C "$repo" archive "$commit" | tar -x -C "$src"
version=$(sed -n 's/^project(tockwell VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }

presets=$(cd "$src" && cmake --list-presets)
has_preset() { grep -q "^ *\"$1\"" <<<"$presets"; }

# Builds one static preset from the exported tree: the executable (and its Debian package).
build_preset() {
  local preset=$1
  # The Windows client links OpenSSL cross-built once per machine (scripts/build-openssl-mingw.sh).
  if [[ $preset == windows && -z ${TOCKWELL_OPENSSL_MINGW:-} ]]; then
    say "building OpenSSL for windows (once per machine)"
    TOCKWELL_OPENSSL_MINGW=$(JOBS=$jobs bash "$src/scripts/build-openssl-mingw.sh" 2>>"$log")
    export TOCKWELL_OPENSSL_MINGW
  fi
  say "building $preset"
  (cd "$src" && cmake --preset "$preset" -DTOCKWELL_COMMIT="$commit" >>"$log" 2>&1 &&
    cmake --build --preset "$preset" -j"$jobs" >>"$log" 2>&1)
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
    say "packaging tockwell_${version}_$deb_architecture.deb"
    (cd "$src" && cpack --config "$build/CPackConfig.cmake" -B "$build/package" >>"$log" 2>&1)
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
say "building the client image"
bash "$src/scripts/build-image.sh" "$out/tockwell-$version-image.oci.tar" "$work/image" \
  "${members[@]}" >>"$log" 2>&1

say "writing SHA256SUMS"
(cd "$out" && sha256sum -- tockwell* >SHA256SUMS)
cat "$out/SHA256SUMS"
