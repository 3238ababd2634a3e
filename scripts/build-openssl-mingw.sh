#!/usr/bin/env bash
# Cross-builds OpenSSL 3 for windows/amd64 (mingw-w64) from Debian's own source of the installed
# openssl package, once per machine, version and options, into a cache outside the clone
# (scripts/lib/cache_dir.sh):
#   <cache>/openssl-<Debian version>-mingw64-<options key>/{include,lib64}
# When the mirror no longer carries the installed version, its newest source of openssl is built
# instead, and openssl-mingw64-<options key>-for-<installed version> names the directory used.
# Prints the cache directory; the compiler's output goes to <cache>/openssl-mingw64-build.log.
# The source comes through a private apt source list, so the machine's own apt configuration is
# left as it is.
#
# Every directory compiled into the library (its configuration, engines and modules) lies under
# C:/Program Files, which only administrators can write: a path without a drive would be read on
# the current drive, where any user may create it and plant a configuration that loads a DLL.
# No path of the build machine remains in it, and the build date is that of the source, so that
# two builds give the same bytes.
#
#   JOBS  build parallelism (default: the number of cores)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/cache_dir.sh
source "$here/lib/cache_dir.sh"

install_prefix="C:/Program Files/tockwell/OpenSSL"
configure_options=(mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests
  "--prefix=$install_prefix" --openssldir=ssl --libdir=lib64)
options_key=$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)

installed=$(dpkg-query -W -f='${source:Version}' openssl)
cache_root=$(tockwell_cache_dir)
alias_file="$cache_root/openssl-mingw64-$options_key-for-$installed"
for prefix in "$cache_root/openssl-$installed-mingw64-$options_key" "$(cat "$alias_file" 2>/dev/null)"; do
  if [[ -n "$prefix" && -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
  fi
done

mkdir -p "$cache_root"
log="$cache_root/openssl-mingw64-build.log"
work=$(mktemp -d "$cache_root/openssl-build.XXXXXX")
step="fetching the source"
# shellcheck disable=SC2317  # called by the exit trap
finish() {
  local status=$?
  rm -rf "$work"
  if ((status != 0)); then
    echo "build-openssl-mingw: failed while $step (status $status); the log is $log" >&2
    tail -n 20 "$log" >&2 || true
  fi
}
trap finish EXIT
: >"$log"

# deb-src lines for the mirrors the machine already uses.
apt_state="$work/apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/archives/partial"
# shellcheck disable=SC2016 # apt's own format fields, not shell expansions
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' | sort -u |
  while read -r uri release component; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $release $component"
  done >"$apt_state/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_state/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state"
  -o "Dir::Cache::Archives=$apt_state/archives" -o APT::Sandbox::User="$(id -un)"
  -o Debug::NoLocking=1
)
echo "build-openssl-mingw: $step" >&2
apt-get "${apt_options[@]}" -qq update >>"$log" 2>&1
available=$(apt-cache "${apt_options[@]}" showsrc openssl | sed -n 's/^Version: //p')
if grep -qxF "$installed" <<<"$available"; then
  version=$installed
else
  version=$(sort -V <<<"$available" | tail -n 1)
fi
prefix="$cache_root/openssl-$version-mingw64-$options_key"
if [[ ! -f "$prefix/.complete" ]]; then
  (cd "$work" && apt-get "${apt_options[@]}" -qq source --tar-only --download-only \
    "openssl=$version" >>"$log" 2>&1)

  upstream=${version%-*}
  tar -xf "$work"/openssl_"$upstream".orig.tar.* -C "$work"
  cd "$work/openssl-$upstream"
  # The newest file of the source dates the build ("built on" in the library).
  SOURCE_DATE_EPOCH=$(find . -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1)
  export SOURCE_DATE_EPOCH
  step="configuring OpenSSL $version"
  echo "build-openssl-mingw: $step" >&2
  ./Configure "${configure_options[@]}" >>"$log" 2>&1
  step="building OpenSSL $version (jobs: ${JOBS:-$(nproc)})"
  echo "build-openssl-mingw: $step" >&2
  make -s -j"${JOBS:-$(nproc)}" build_libs >>"$log" 2>&1
  step="installing OpenSSL $version into $prefix"
  # Staged: the install places are the Windows paths above, put after DESTDIR as they are.
  make -s install_dev DESTDIR="$work/stage" >>"$log" 2>&1
  staged="$work/stage$install_prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  cp -a "$staged/include" "$staged/lib64" "$prefix/"
  touch "$prefix/.complete"
fi
[[ $version == "$installed" ]] || echo "$prefix" >"$alias_file"
echo "$prefix"
