#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12, the arm cross
# toolchains and their target libraries (multiarch) and the user-mode emulator the arm tests run
# under included. Idempotent.
set -euo pipefail

foreign_architectures=(arm64 armhf)

packages=(
  g++ cmake ninja-build git pkg-config
  libboost1.81-dev libboost-url1.81-dev libssl-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  openssl ca-certificates curl hyperfine time cron systemd python3 python3-kubernetes strace lintian buildah
  bash-completion zsh fish
  dbus-user-session buildah umoci crun busybox-static
  debootstrap
  acl bindfs sudo
  groff-base man-db
  unicode-data
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static binfmt-support
  g++-mingw-w64-x86-64-posix wine wine64
)
for arch in "${foreign_architectures[@]}"; do
  packages+=(
    "libboost1.81-dev:$arch" "libboost-url1.81-dev:$arch" "libssl-dev:$arch"
    "libgtest-dev:$arch" "libgmock-dev:$arch" "libcpp-httplib-dev:$arch"
  )
done

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
# Others may be installing at the same time: wait for the package lock instead of failing.
apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900)

added=0
for arch in "${foreign_architectures[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    added=1
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} || added)); then
  export DEBIAN_FRONTEND=noninteractive
  "${apt_get[@]}" update -qq
fi
if ((${#missing[@]})); then
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
