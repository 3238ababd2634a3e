#!/usr/bin/env bash
# The client image, built and run without a registry: packaging/Containerfile is built offline with
# buildah from the static executable on a local busybox base, unpacked with umoci, and the pod that
# `job install --scheduler kubernetes` renders is run with crun, one container after the other, as
# a kubelet would run it (pod_to_oci.py turns each container of the manifest into an OCI
# configuration). The init container must leave a byte-identical copy of the client, mode 0755 and
# owned by 65532, in the shared volume; the job container runs it from the read-only mount as user
# 65532 and the run reaches the loopback service.
#
# Needs root (crun), buildah, umoci, crun, python3 and Debian's busybox-static.
set -euo pipefail
# shellcheck source=tests/schedulers/lib.sh
source "$(dirname "$0")/lib.sh"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

require_root "running containers"
require_tools buildah umoci crun python3 unshare chroot timeout
require_root_mount "building and running images (private mount namespaces)"
static=${TOCKWELL_STATIC_BINARY:?}
busybox=/bin/busybox
profile=/usr/share/containers/seccomp.json
if [[ ! -x $busybox ]] || ldd "$busybox" >/dev/null 2>&1; then
  skip "$busybox is missing or not static (busybox-static is not installed)"
fi
[[ -f $profile ]] || skip "the runtime's default seccomp profile $profile is missing"
# crun reads the cgroup layout at /sys/fs/cgroup even when it manages no cgroup, and refuses
# anything but a cgroup file system there. Where none is mounted (a container or a chroot without
# one), the pod's private mount namespace gets a cgroup2 mount of its own, gone with it.
cgroup_type=$(stat -fc %T /sys/fs/cgroup 2>/dev/null) || cgroup_type=missing
mount_cgroup2=(mount -t cgroup2 tockwell-test /sys/fs/cgroup)
if [[ $cgroup_type != @(cgroup2fs|tmpfs) ]] &&
  ! error=$(unshare --mount --propagation private "${mount_cgroup2[@]}" 2>&1); then
  skip "crun needs a cgroup file system at /sys/fs/cgroup; none is mounted ($cgroup_type)" \
    "and cgroup2 cannot be mounted there: $error"
fi

start_service

# 1. The manifest as the client renders it, applied to the fake kubectl.
kube=$work/kube
mkdir "$kube"
(
  export PATH="${TOCKWELL_TEST_TOOLS_DIR:?}:$PATH" FAKE_KUBECTL_DIR=$kube
  export XDG_CONFIG_HOME=$work/config
  # The job checks that it runs as 65532 and that the client's mount is read-only.
  # shellcheck disable=SC2016  # for the job's shell
  ping_url image | "${TOCKWELL_BINARY:?}" job install --name image --scheduler kubernetes \
    --schedule '0 2 * * *' --context test --namespace jobs --image localhost/job:test \
    --client-image localhost/tockwell-client:test --url-stdin \
    -- /bin/sh -c '[ "$(id -u)" = 65532 ] && ! touch /opt/tockwell/tockwell 2>/dev/null' >/dev/null
) || fail "job install --scheduler kubernetes failed"
python3 - "$kube/calls.jsonl" >"$work/manifest.json" <<'PY' || fail "no manifest was applied"
import json, sys
calls = [json.loads(line) for line in open(sys.argv[1])]
sys.stdout.write(next(c["stdin"] for c in calls if "apply" in c["args"]))
PY

# 2. The images: a local base of busybox-static (one link per applet), the client image from the
#    Containerfile on it, both in a private vfs storage and never pulled.
storage=(--root "$work/storage" --runroot "$work/storage-run" --storage-driver vfs)
base=$work/base
mkdir -p "$base/rootfs/"{bin,sbin,usr/bin,usr/sbin}
cp "$busybox" "$base/rootfs/bin/busybox"
chroot "$base/rootfs" /bin/busybox --install -s || fail "busybox could not install its applet links"
printf 'FROM scratch\nCOPY rootfs/ /\n' >"$base/Containerfile"
build() { timeout 120 buildah "${storage[@]}" bud --pull=never --isolation=chroot --quiet "$@"; }
build -t localhost/tockwell-test-base:1 "$base" >/dev/null || fail "the base image did not build"
context=$work/context
mkdir "$context"
cp "$static" "$context/tockwell"
build -f "$source_dir/packaging/Containerfile" \
  --build-arg BASE_IMAGE=localhost/tockwell-test-base:1 -t localhost/tockwell-client:test \
  "$context" >/dev/null || fail "the client image did not build"

# 3. Both images unpacked into runtime bundles (the job image stands in as the plain base).
unpack() {
  timeout 120 buildah "${storage[@]}" push --quiet "$1" "oci:$work/oci:$2" &&
    umoci unpack --image "$work/oci:$2" "$work/bundle-$2" >/dev/null
}
unpack localhost/tockwell-client:test client || fail "could not unpack the client image"
unpack localhost/tockwell-test-base:1 job || fail "could not unpack the job image"
in_image=$work/bundle-client/rootfs/usr/local/bin/tockwell
[[ $(stat -c '%a %u' "$in_image") == "755 0" ]] ||
  fail "the image holds the client with $(stat -c 'mode %a owner %u' "$in_image")"

# 4. The pod: the emptyDir as a kubelet makes it, then each container with its own configuration.
#    crun runs without cgroup management, from a private mount namespace: on a hybrid cgroup
#    layout it refuses the unified hierarchy, so that is unmounted there; where no cgroup file
#    system is mounted, cgroup2 is mounted there.
volume=$work/volume
install -d -m 0777 "$volume"
for which in init job; do
  bundle=$work/bundle-$([[ $which == init ]] && echo client || echo job)
  python3 "$(dirname "$0")/pod_to_oci.py" "$work/manifest.json" "$which" "$bundle/rootfs" \
    "$volume" "$profile" >"$bundle/config.json" || fail "no OCI configuration for $which"
done
# shellcheck disable=SC2016  # expanded by the inner shell from its arguments
run_pod='
  set -e
  if [ "$(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ]; then
    umount /sys/fs/cgroup/unified
  fi
  case $(stat -fc %T /sys/fs/cgroup 2>/dev/null) in
  cgroup2fs | tmpfs) ;;
  *) mount -t cgroup2 tockwell-test /sys/fs/cgroup ;;
  esac
  crun --root "$1" --cgroup-manager=disabled run --bundle "$2" tockwell-test-init-$$
  crun --root "$1" --cgroup-manager=disabled run --bundle "$3" tockwell-test-job-$$ ||
    echo "job exited $?"'
timeout 120 unshare --mount --propagation private sh -c "$run_pod" run_pod "$work/crun" \
  "$work/bundle-client" "$work/bundle-job" >"$work/pod.log" 2>&1 ||
  fail "the pod did not run: $(cat "$work/pod.log")"

copy=$volume/tockwell
[[ -f $copy ]] || fail "the init container left no client: $(cat "$work/pod.log")"
[[ $(stat -c '%a %u' "$copy") == "755 65532" ]] ||
  fail "the client was copied with $(stat -c 'mode %a owner %u' "$copy")"
cmp -s "$static" "$copy" || fail "the copied client differs from the static executable"
! grep -q 'job exited' "$work/pod.log" || fail "the job container failed: $(cat "$work/pod.log")"
await_completion image 0 1 5
echo "ok: the client image ran the rendered pod"
