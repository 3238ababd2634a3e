#!/usr/bin/env bash
# Builds the multi-arch client image offline from static executables that are already built, and
# writes it as one OCI image index to an oci-archive tar:
#
#   scripts/build-image.sh ARCHIVE WORK_DIR PLATFORM=EXECUTABLE...
#   e.g. scripts/build-image.sh build/image/tockwell-client.oci.tar build/image \
#          linux/amd64=build/static/tockwell linux/arm64=build/static-arm64/tockwell \
#          linux/arm/v7=build/static-armv7/tockwell
#
# Each member is packaging/Containerfile built with buildah for its platform (--pull=never, chroot
# isolation, vfs storage under WORK_DIR) on a base made here from Debian's busybox-static package
# of that architecture (fetched once into the cache below, keyed by its version), so nothing is
# pulled from a registry. With SOURCE_DATE_EPOCH set, every time stamp is that one and the archive
# is written with sorted entries, so the same inputs give the same bytes.
#
# The machine's cache (scripts/lib/cache_dir.sh: TOCKWELL_CACHE, else /var/cache/tockwell for root
# and ~/.cache/tockwell for others) keeps the busybox-static packages between runs. Run as a normal
# user, buildah keeps its storage in a user namespace, whose files only `buildah unshare` removes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/cache_dir.sh
source "$repo/scripts/lib/cache_dir.sh"
(($# >= 3)) || { echo "usage: $0 ARCHIVE WORK_DIR PLATFORM=EXECUTABLE..." >&2; exit 2; }
archive=$(realpath -m "$1")
work=$(realpath -m "$2")
shift 2
: "${SOURCE_DATE_EPOCH:=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
cache=$(tockwell_cache_dir)/busybox-static

# Removes a work tree, rootless storage included.
remove_tree() {
  [[ -e $1 ]] || return 0
  if [[ $(id -u) -ne 0 ]]; then command buildah unshare rm -rf "$1" 2>/dev/null || true; fi
  rm -rf "$1"
}
remove_tree "$work"
mkdir -p "$work/context" "$(dirname "$archive")"
buildah() {
  command buildah --root "$work/storage" --runroot "$work/run" --storage-driver vfs "$@"
}
trap 'buildah rm --all >/dev/null 2>&1 || true' EXIT

# The Debian architecture of a platform.
deb_architecture() {
  case $1 in
    linux/amd64) echo amd64 ;;
    linux/arm64) echo arm64 ;;
    linux/arm/v7) echo armhf ;;
    *) echo "build-image: unknown platform $1" >&2; return 1 ;;
  esac
}

# Debian's busybox-static for one architecture, from the cache or downloaded into it. The package
# is pinned by the SHA256 that the signed archive index gives for that version: a cached copy is
# checked against it on every use, not only when apt downloads it.
busybox_package() {
  local arch=$1 record version digest dir
  record=$(apt-cache show --no-all-versions "busybox-static:$arch" 2>/dev/null || true)
  version=$(sed -n 's/^Version: //p' <<<"$record" | head -n1)
  digest=$(sed -n 's/^SHA256: //p' <<<"$record" | head -n1)
  [[ -n $version && -n $digest ]] || {
    echo "build-image: apt knows no busybox-static:$arch (dpkg --add-architecture $arch; apt-get update)" >&2
    return 1
  }
  dir=$cache/${version//:/%3a}/$arch
  if [[ ! -f $dir/busybox-static.deb ]]; then
    mkdir -p "$dir"
    (cd "$dir" && apt-get -o APT::Sandbox::User="$(id -un)" download -qq "busybox-static:$arch=$version" >&2 &&
      mv busybox-static_*.deb busybox-static.deb)
  fi
  sha256sum --status --check - <<<"$digest  $dir/busybox-static.deb" || {
    echo "build-image: $dir/busybox-static.deb is not busybox-static:$arch $version (SHA256 $digest)" >&2
    return 1
  }
  echo "$dir/busybox-static.deb"
}

# A base image with /bin/sh, cp and chmod from a static busybox, all the init container needs.
build_base() {
  local platform=$1 tag=$2 arch=$3 package rootfs container
  package=$(busybox_package "$arch")
  rootfs=$work/base-$tag
  mkdir -p "$rootfs/bin" "$rootfs/tmp"
  dpkg-deb --fsys-tarfile "$package" | tar -x -O ./bin/busybox >"$rootfs/bin/busybox"
  chmod 0755 "$rootfs/bin/busybox"
  chmod 1777 "$rootfs/tmp"
  for applet in sh cp chmod ls cat; do ln -s busybox "$rootfs/bin/$applet"; done
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf "$work/base-$tag.tar" -C "$rootfs" .
  container=$(buildah from --pull=never scratch)
  buildah add --quiet "$container" "$work/base-$tag.tar" / >/dev/null
  buildah config --os linux --arch "${platform#linux/}" "$container"
  if [[ $platform == linux/arm/v7 ]]; then
    buildah config --arch arm --variant v7 "$container"
  fi
  buildah commit --quiet --timestamp "$SOURCE_DATE_EPOCH" --identity-label=false \
    "$container" "localhost/tockwell-busybox:$tag" >/dev/null
  buildah rm "$container" >/dev/null
}

list=localhost/tockwell-client:release
buildah manifest create "$list" >/dev/null
for member in "$@"; do
  platform=${member%%=*}
  executable=${member#*=}
  arch=$(deb_architecture "$platform")
  tag=${platform//\//-}
  build_base "$platform" "$tag" "$arch"
  cp "$executable" "$work/context/tockwell-$tag"
  buildah build --quiet --pull=never --isolation=chroot --platform "$platform" \
    --timestamp "$SOURCE_DATE_EPOCH" --identity-label=false \
    --build-arg BASE_IMAGE="localhost/tockwell-busybox:$tag" \
    --build-arg TOCKWELL_BINARY="tockwell-$tag" \
    --manifest "$list" -f "$repo/packaging/Containerfile" "$work/context" >/dev/null
done

# An OCI layout written by buildah, then archived with sorted entries and fixed times: the
# oci-archive: transport would stamp the tar with the time of the push.
buildah manifest push --quiet --all --format oci "$list" "oci:$work/layout" >/dev/null
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  -cf "$archive" -C "$work/layout" .
echo "$archive"
