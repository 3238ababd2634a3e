#!/usr/bin/env bash
# Cross-builds OpenSSL 3 for windows/amd64 (mingw-w64) from Debian's own source of the installed
# openssl package, once per machine and version, into a cache outside the clone:
#   ${TOCKWELL_CACHE:-/var/cache/tockwell}/openssl-<Debian version>-mingw64/{include,lib64}
# When the mirror no longer carries the installed version, its newest source of openssl is built
# instead, and openssl-mingw64-for-<installed version> names the directory used.
# Prints the cache directory. The source comes through a private apt source list, so the machine's
# own apt configuration is left as it is.
set -euo pipefail

installed=$(dpkg-query -W -f='${source:Version}' openssl)
cache_root=${TOCKWELL_CACHE:-/var/cache/tockwell}
alias_file="$cache_root/openssl-mingw64-for-$installed"
for prefix in "$cache_root/openssl-$installed-mingw64" "$(cat "$alias_file" 2>/dev/null)"; do
  if [[ -n "$prefix" && -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
  fi
done

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/openssl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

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
  -o "Dir::Cache::Archives=$apt_state/archives" -o APT::Sandbox::User=root -o Debug::NoLocking=1
)
apt-get "${apt_options[@]}" -qq update >&2
available=$(apt-cache "${apt_options[@]}" showsrc openssl | sed -n 's/^Version: //p')
if grep -qxF "$installed" <<<"$available"; then
  version=$installed
else
  version=$(sort -V <<<"$available" | tail -n 1)
fi
prefix="$cache_root/openssl-$version-mingw64"
if [[ ! -f "$prefix/.complete" ]]; then
  (cd "$work" && apt-get "${apt_options[@]}" -qq source --tar-only --download-only "openssl=$version" >&2)

  upstream=${version%-*}
  tar -xf "$work"/openssl_"$upstream".orig.tar.* -C "$work"
  cd "$work/openssl-$upstream"
  # The configuration directory is the upstream default for this target, writable by
  # administrators only.
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests \
    --prefix="$work/install" --libdir=lib64 \
    --openssldir="C:/Program Files/Common Files/SSL" >&2
  make -s -j2 build_libs >&2
  make -s install_dev >&2

  rm -rf "$prefix"
  mkdir -p "$prefix"
  cp -a "$work/install/include" "$work/install/lib64" "$prefix/"
  touch "$prefix/.complete"
fi
[[ $version == "$installed" ]] || echo "$prefix" >"$alias_file"
echo "$prefix"
