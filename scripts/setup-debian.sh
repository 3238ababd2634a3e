#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12. Idempotent.
set -euo pipefail

packages=(
  g++ cmake ninja-build git pkg-config
  libboost1.81-dev libboost-url1.81-dev libssl-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  openssl ca-certificates curl hyperfine time cron systemd python3 python3-kubernetes strace
  bash-completion zsh fish
  dbus-user-session buildah umoci crun busybox-static
  groff-base man-db
  unicode-data
  g++-mingw-w64-x86-64-posix wine wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
