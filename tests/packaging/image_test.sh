#!/usr/bin/env bash
# The multi-arch client image that scripts/build-image.sh makes from the static builds of this tree
# (linux/amd64 from build/static, and linux/arm64 and linux/arm/v7 where build/static-arm64 and
# build/static-armv7 exist): one OCI index whose members each name their platform, hold an
# executable of that architecture at /usr/local/bin/tockwell, run as user 65532, and run the
# Kubernetes init container's command. The arm members run under qemu-user through binfmt_misc,
# which the test sets up when it is missing and puts back afterwards.
set -uo pipefail

[[ $(id -u) == 0 ]] || { echo "SKIP: buildah's chroot isolation and chroot need root"; exit 77; }
for tool in buildah python3 file chroot apt-get dpkg-deb mountpoint; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# buildah makes the mounts from / down private in its own mount namespaces, which the kernel
# refuses when / is a plain directory.
if ! mountpoint -q /; then
  echo "SKIP: buildah needs / to be a mount point (here it is a plain directory:" \
    "a chroot whose root is not bind-mounted onto itself)"
  exit 77
fi
source_dir=${TOCKWELL_SOURCE_DIR:?}
amd64=${TOCKWELL_STATIC_BUILD_DIR:?}/tockwell
[[ -x $amd64 ]] || { echo "SKIP: $amd64 is missing (cmake --build --preset static)"; exit 77; }
members=("linux/amd64=$amd64")
for pair in linux/arm64=static-arm64 linux/arm/v7=static-armv7; do
  executable=$source_dir/build/${pair#*=}/tockwell
  if [[ -x $executable ]]; then
    members+=("${pair%%=*}=$executable")
  else
    echo "note: ${pair%%=*} is left out: $executable is missing"
  fi
done

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
work=${TOCKWELL_BUILD_DIR:?}/image-test
binfmt_mounted=0
binfmt_enabled=()
# shellcheck disable=SC2317 # the EXIT trap calls it
cleanup() {
  for name in "${binfmt_enabled[@]}"; do update-binfmts --disable "$name" >/dev/null 2>&1; done
  if ((binfmt_mounted)); then umount /proc/sys/fs/binfmt_misc; fi
  rm -rf "$work" "$work.log"
}
trap cleanup EXIT

archive=$work/tockwell-client.oci.tar
if ! bash "$source_dir/scripts/build-image.sh" "$archive" "$work/build" "${members[@]}" \
  >"$work.log" 2>&1; then
  cat "$work.log" >&2
  echo "FAIL: build-image.sh failed" >&2
  exit 1
fi

# The index and, for each member, its platform, the architecture its config names, its user and
# entry point, one line each: PLATFORM CONFIG_PLATFORM USER ENTRYPOINT LAYER...
layout=$work/layout
mkdir -p "$layout"
tar -xf "$archive" -C "$layout" || fail "the archive does not unpack"
description=$(python3 - "$layout" <<'PY'
import json, sys
layout = sys.argv[1]
def blob(digest):
    with open(f"{layout}/blobs/{digest.replace(':', '/')}") as f:
        return json.load(f)
def platform(p):
    return "/".join(x for x in (p["os"], p["architecture"], p.get("variant", "")) if x)
top = json.load(open(f"{layout}/index.json"))["manifests"]
assert len(top) == 1 and top[0]["mediaType"] == "application/vnd.oci.image.index.v1+json", top
for member in blob(top[0]["digest"])["manifests"]:
    manifest = blob(member["digest"])
    config = blob(manifest["config"]["digest"])
    print(platform(member["platform"]), platform(config), config["config"].get("User"),
          ",".join(config["config"].get("Entrypoint", [])),
          *(layer["digest"].replace(":", "/") for layer in manifest["layers"]))
PY
) || fail "the archive holds no readable OCI index"

expected_platforms=$(printf '%s\n' "${members[@]%%=*}" | sort)
[[ $(awk '{ print $1 }' <<<"$description" | sort) == "$expected_platforms" ]] ||
  fail "the index holds:"$'\n'"$description"

# The file(1) words of each platform's executables, and its binfmt_misc handler.
file_words() {
  case $1 in
    linux/amd64) echo 'ELF 64-bit LSB.*x86-64.*statically linked' ;;
    linux/arm64) echo 'ELF 64-bit LSB.*ARM aarch64.*statically linked' ;;
    linux/arm/v7) echo 'ELF 32-bit LSB.*ARM, EABI5.*statically linked' ;;
  esac
}
handler() {
  case $1 in
    linux/arm64) echo qemu-aarch64 ;;
    linux/arm/v7) echo qemu-arm ;;
  esac
}

# Lets this machine run the platform's executables, through qemu-user for the arm ones; on
# failure, says why in $reason.
can_run() {
  local name
  name=$(handler "$1")
  [[ -z $name ]] && return 0
  command -v update-binfmts >/dev/null || { reason="binfmt-support is not installed"; return 1; }
  if [[ ! -e /proc/sys/fs/binfmt_misc/status ]]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || {
      reason="binfmt_misc cannot be mounted"
      return 1
    }
    binfmt_mounted=1
  fi
  if [[ ! -e /proc/sys/fs/binfmt_misc/$name ]]; then
    update-binfmts --enable "$name" >/dev/null 2>&1 || {
      reason="update-binfmts cannot enable $name (is qemu-user-static installed?)"
      return 1
    }
    binfmt_enabled+=("$name")
  fi
}

version=$("$amd64" version | sed -n 's/^tockwell \([^ ]*\) (commit [0-9a-f]\{40\})$/\1/p')
while read -r platform config_platform user entrypoint layers; do
  [[ $config_platform == "$platform" ]] ||
    fail "$platform: the member's config names the platform $config_platform"
  [[ $user == 65532:65532 ]] || fail "$platform: the image runs as '$user'"
  [[ $entrypoint == /usr/local/bin/tockwell ]] || fail "$platform: the entry point is $entrypoint"

  rootfs=$work/rootfs-${platform//\//-}
  mkdir -p "$rootfs"
  for layer in $layers; do
    tar -xzf "$layout/blobs/$layer" -C "$rootfs" || fail "$platform: layer $layer does not unpack"
  done
  words=$(file_words "$platform")
  description_of_binary=$(file -b "$rootfs/usr/local/bin/tockwell")
  [[ $description_of_binary =~ $words ]] ||
    fail "$platform: /usr/local/bin/tockwell is $description_of_binary"

  # The init container's command as the pod runs it: the image's user copies the client into the
  # shared volume, and the job container starts it from there.
  if ! can_run "$platform"; then
    fail "$platform: cannot run the member: $reason"
    continue
  fi
  mkdir -p "$rootfs/client"
  chown 65532:65532 "$rootfs/client"
  chroot --userspec=65532:65532 "$rootfs" /bin/sh -c \
    'cp /usr/local/bin/tockwell /client/tockwell && chmod 0755 /client/tockwell' ||
    fail "$platform: the init container's command failed"
  line=$(chroot --userspec=65532:65532 "$rootfs" /client/tockwell version 2>&1)
  [[ $line =~ ^tockwell\ $version\ \(commit\ [0-9a-f]{40}\)$ ]] ||
    fail "$platform: the copied client says '$line'"
  echo "$platform: $description_of_binary; $line"
done <<<"$description"

exit "$failed"
