#!/usr/bin/env bash
# Runs the README's test command in a fresh Debian 12 root entered with chroot, as many CI
# containers are: no systemd as PID 1 and no cgroup file system mounted.
#
#   sudo bash scripts/chroot-check.sh [--root-not-mounted] [--reuse] [-- COMMAND...]
#
# The root is a `debootstrap --variant=minbase bookworm` made once into a cache directory outside
# the clone ($TOCKWELL_CHROOT_CACHE, default /var/cache/tockwell-chroot) and kept there as a
# tarball; each run unpacks it afresh into root/ beside it and copies the clone's HEAD commit and
# its files (those git does not ignore, as they are in the work tree) to /root/tockwell inside.
# In the root: / bind-mounted onto itself (--root-not-mounted leaves it a plain directory, which
# nothing can remount), proc, sysfs, a private devpts with its own ptmx and a tmpfs /tmp. COMMAND
# runs there as root in /root/tockwell; the default is `bash scripts/setup-debian.sh && bash
# scripts/test.sh`. --reuse keeps the root of the last run (its packages and builds) and only
# copies the tree again.
#
# It all runs in a private mount namespace and a PID namespace of its own: every mount ends with
# it, the machine's own mounts are never touched, and no process started in the root (a daemon
# that a package's install script started, say) outlives the run. Needs root and debootstrap; the
# default command takes about half an hour on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
clone=$PWD

self_mount=1 reuse=0
while (($#)); do
  case $1 in
  --root-not-mounted) self_mount=0 ;;
  --reuse) reuse=1 ;;
  --) shift && break ;;
  *) echo "usage: $0 [--root-not-mounted] [--reuse] [-- COMMAND...]" >&2 && exit 2 ;;
  esac
  shift
done
command=${*:-bash scripts/setup-debian.sh && bash scripts/test.sh}

[[ $(id -u) -eq 0 ]] || { echo "chroot-check: needs root" >&2 && exit 1; }
command -v debootstrap >/dev/null ||
  { echo "chroot-check: debootstrap is not installed (scripts/setup-debian.sh)" >&2 && exit 1; }
cache=${TOCKWELL_CHROOT_CACHE:-/var/cache/tockwell-chroot}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
[[ $cache/ != "$clone"/* ]] || { echo "chroot-check: $cache is inside the clone" >&2 && exit 1; }
root=$cache/root

if [[ ! -f $cache/bookworm-minbase.tar ]]; then
  rm -rf "$cache/debootstrap"
  debootstrap --variant=minbase bookworm "$cache/debootstrap"
  tar -C "$cache/debootstrap" -cf "$cache/bookworm-minbase.tar.part" .
  mv "$cache/bookworm-minbase.tar.part" "$cache/bookworm-minbase.tar"
  rm -rf "$cache/debootstrap"
fi
if ((!reuse)) || [[ ! -d $root ]]; then
  rm -rf "$root"
  mkdir "$root"
  tar -C "$root" -xf "$cache/bookworm-minbase.tar"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A one-commit clone for the commit the build names, then the files as they are in the work tree.
tree=$root/root/tockwell
rm -rf "$tree/.git" "$root/root/clone"
git clone --quiet --depth 1 --no-checkout "file://$clone" "$root/root/clone"
mkdir -p "$tree"
mv "$root/root/clone/.git" "$tree/.git"
rmdir "$root/root/clone"
git ls-files -z --cached --others --exclude-standard |
  tar -C "$clone" --null --ignore-failed-read -T - -cf - | tar -C "$tree" --no-same-owner -xf -
git -C "$tree" reset --quiet

# shellcheck disable=SC2016  # expanded by the shell in the new mount namespace
enter='
  set -e
  root=$1 self_mount=$2 command=$3
  if [ "$self_mount" = 1 ]; then mount --bind "$root" "$root"; fi
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  exec env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    chroot "$root" /bin/bash -c "cd /root/tockwell && $command"'
unshare --mount --propagation private --pid --fork \
  sh -c "$enter" enter "$root" "$self_mount" "$command"
