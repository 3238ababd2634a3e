#!/usr/bin/env bash
# Cross-builds the static clients for linux/arm64 and linux/arm (armv7, hard float) and tests them
# under qemu-user:
#   - each static executable: its architecture, no dynamic linking, under 8 MiB stripped, and the
#     platform its execution note names;
#   - the arm64 build of the whole test suite (preset dev-arm64), the empty-root check of the
#     static arm64 client and its built-in trust store included;
#   - for armv7, the black-box tests of the native suite, started against the static armv7 client
#     (TOCKWELL_TEST_BINARY), and the empty-root check of that client;
#   - the multi-arch client image with its arm64 and armv7 members (the image check of the suite).
# The arm executables run directly through binfmt_misc: as root, the script mounts it and enables
# the qemu-aarch64 and qemu-arm handlers where they are not yet, and puts back what it changed when
# it ends. Without root and without the handlers it says so and skips the runs.
#
# Under emulation a process starts and computes several times slower: the script sets
# TOCKWELL_TEST_EMULATED=1, which widens the few time bounds that count whole runs of the
# executable (tests/sanitizers/sanitized.h); deadlines of the client itself are checked as natively.
#
#   JOBS  build and test parallelism (default 2)
# Further arguments go to the arm64 ctest run (e.g. -R RunBinary).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
TIMEFORMAT="test-cross: %R s wall, %U s user, %S s system"

fail() {
  echo "test-cross: $*" >&2
  exit 1
}

build() {
  local preset=$1
  shift
  echo "test-cross: building $preset"
  time {
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --parallel "$jobs" "$@"
  }
}

# binfmt_misc handlers: what this script turned on, it turns off again.
binfmt=/proc/sys/fs/binfmt_misc
mounted_binfmt=0
enabled_handlers=()
# shellcheck disable=SC2317  # called by the exit trap
restore_binfmt() {
  local handler
  for handler in "${enabled_handlers[@]}"; do
    update-binfmts --disable "$handler" || true
  done
  if ((mounted_binfmt)); then umount "$binfmt" || true; fi
}
handler_enabled() { [[ -r $binfmt/$1 && $(head -n 1 "$binfmt/$1") == enabled ]]; }
setup_binfmt() {
  local handler
  if handler_enabled qemu-aarch64 && handler_enabled qemu-arm; then return 0; fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "test-cross: skipped the arm runs: the qemu binfmt_misc handlers are not enabled and" \
      "enabling them needs root"
    return 1
  fi
  trap restore_binfmt EXIT
  if ! mountpoint -q "$binfmt"; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    mounted_binfmt=1
  fi
  for handler in qemu-aarch64 qemu-arm; do
    if ! handler_enabled "$handler"; then
      update-binfmts --enable "$handler"
      enabled_handlers+=("$handler")
    fi
  done
}

check_static() {
  local binary=$1 machine=$2 size limit=$((8 * 1024 * 1024)) scratch
  [[ $(file -b "$binary") == *"$machine"* ]] || fail "$binary is not for $machine: $(file -b "$binary")"
  [[ $(ldd "$binary" 2>&1 || true) == *"not a dynamic executable"* ]] ||
    fail "$binary is dynamically linked"
  scratch=$(mktemp)
  "${triplet_of[$binary]}-strip" -o "$scratch" "$binary"
  size=$(stat -c %s "$scratch")
  rm -f "$scratch"
  ((size < limit)) || fail "$binary is $size bytes stripped, 8 MiB or more"
  echo "test-cross: $binary: $machine, static, $size bytes stripped"
}

# The execution note of a monitored run names the platform the client was built for (the demo
# service logs each note it gets).
check_platform() {
  local binary=$1 platform=$2
  TOCKWELL_HEARTBEAT_URL="http://127.0.0.1:$demo_port/v1/ping/key/cross" \
    timeout 120 "$binary" run -- /bin/true || fail "$binary: the monitored run failed"
  grep -q "\"platform\":\"$platform\"" "$demo_work/service.log" ||
    fail "$binary: no execution note for $platform: $(cat "$demo_work/service.log")"
  echo "test-cross: $binary: execution note names $platform"
}

declare -A triplet_of=(
  [build/static-arm64/tockwell]=aarch64-linux-gnu
  [build/static-armv7/tockwell]=arm-linux-gnueabihf
)

build static-arm64 --target tockwell tockwell-test-roots
build static-armv7 --target tockwell tockwell-test-roots
check_static build/static-arm64/tockwell "ARM aarch64"
check_static build/static-armv7/tockwell "ARM, EABI5"
build dev-arm64
build dev --target tockwell demo_service heartbeat_tests status_tests cli_tests

setup_binfmt || exit 0
# shellcheck source=scripts/lib/demo_service.sh
source scripts/lib/demo_service.sh
# shellcheck source=scripts/lib/ctest_rerun.sh
source scripts/lib/ctest_rerun.sh
start_demo_service build/dev
trap 'stop_demo_service; restore_binfmt' EXIT
check_platform build/static-arm64/tockwell linux/arm64
check_platform build/static-armv7/tockwell linux/arm

export TOCKWELL_TEST_EMULATED=1
failed=0
echo "test-cross: arm64 suite under qemu"
time ctest_rerun build/dev-arm64 ctest --preset dev-arm64 --parallel "$jobs" "$@" || failed=1

echo "test-cross: black-box tests against the static armv7 client under qemu"
time TOCKWELL_TEST_BINARY=$PWD/build/static-armv7/tockwell ctest_rerun build/dev ctest --test-dir build/dev \
  --output-on-failure --parallel "$jobs" \
  -R '^(Binary|RunBinary|ProcessFaults|FaultInjection|StatusBinary|HostileWorld)[./]' || failed=1
if [[ $(id -u) -eq 0 ]]; then
  time tests/jobs/kubernetes/static_chroot.sh build/static-armv7/tockwell \
    build/static-armv7/tockwell-test-roots build/static-armv7/test-roots || failed=1
fi

# The image index again, now with its arm members (the amd64 member needs the static build that
# scripts/test.sh makes; without it the check says so and is skipped).
echo "test-cross: the client image with every member"
time ctest_rerun build/dev ctest --test-dir build/dev --output-on-failure -R '^Packaging\.image$' || failed=1
exit "$failed"
