#!/usr/bin/env bash
# The Debian packages that scripts/package-deb.sh builds, one per static build (amd64, and arm64 and
# armhf where those builds exist): their control fields, an architecture that is the one of the
# executable inside, exactly the files each holds, a clean lintian report, and an install into a
# scratch root (never the machine's own), where the installed program runs where this machine can
# run it and man finds its page; then a removal that leaves none of its files behind.
set -uo pipefail

for tool in dpkg dpkg-deb dpkg-parsechangelog man file lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
version=$("${TOCKWELL_BINARY:?}" version | sed -n 's/^tockwell \([^ ]*\) (commit [0-9a-f]\{40\})$/\1/p')
[[ -n $version ]] || { echo "FAIL: no version in the line of $TOCKWELL_BINARY" >&2; exit 1; }
host_package=${TOCKWELL_STATIC_BUILD_DIR:?}/tockwell_${version}_$(dpkg --print-architecture).deb
[[ -f $host_package ]] || { echo "SKIP: $host_package is missing (bash scripts/package-deb.sh)"; exit 77; }
packages=("$host_package")
for preset in static-arm64 static-armv7; do
  for package in "${TOCKWELL_SOURCE_DIR:?}/build/$preset/tockwell_${version}"_*.deb; do
    [[ -f $package ]] && packages+=("$package")
  done
done

failed=0
fail() {
  echo "FAIL: $package: $*" >&2
  failed=1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp

# The Debian architecture of an executable, from what file(1) says of it.
architecture_of() {
  case $(file -b "$1") in
    *'ELF 64-bit LSB'*x86-64*) echo amd64 ;;
    *'ELF 64-bit LSB'*aarch64*) echo arm64 ;;
    *'ELF 32-bit LSB'*ARM,\ EABI5*) echo armhf ;;
    *) echo "unknown: $(file -b "$1")" ;;
  esac
}

check_package() {
  local package=$1 architecture field expected actual
  architecture=$(dpkg-deb -f "$package" Architecture)
  local unpacked=$tmp/unpacked-$architecture
  dpkg-deb -x "$package" "$unpacked" || fail "dpkg-deb -x failed"
  actual=$(architecture_of "$unpacked/usr/bin/tockwell")
  [[ $actual == "$architecture" ]] ||
    fail "the Architecture field is '$architecture' but the executable is $actual"
  [[ $(basename "$package") == "tockwell_${version}_$architecture.deb" ]] ||
    fail "the file name does not carry the architecture $architecture"

  # Control fields, each matched against a pattern. The executable is static, so the package
  # depends on nothing.
  while IFS='|' read -r field expected; do
    actual=$(dpkg-deb -f "$package" "$field")
    # shellcheck disable=SC2053 # the expected value is a pattern
    [[ $actual == $expected ]] || fail "control field $field is '$actual', expected '$expected'"
  done <<FIELDS
Package|tockwell
Version|$version
Section|utils
Priority|optional
Recommends|cron
Suggests|kubectl
Homepage|https://?*
Maintainer|?* <?*@?*>
Depends|
Pre-Depends|
FIELDS
  local description summary
  description=$(dpkg-deb -f "$package" Description)
  summary=$(head -n1 <<<"$description")
  [[ -n $summary && ${#summary} -le 80 ]] || fail "the short description is '$summary'"
  (($(wc -l <<<"$description") >= 3)) || fail "the long description is missing: $description"
  if grep -q '^.\{81\}' <<<"$description"; then
    fail "a line of the long description is wider than 80 columns"
  fi

  # Exactly these files, owned by root, with these permission bits; besides them only directories.
  local expected_files='./usr/bin/tockwell -rwxr-xr-x root/root
./usr/share/bash-completion/completions/tockwell -rw-r--r-- root/root
./usr/share/doc/tockwell/README -rw-r--r-- root/root
./usr/share/doc/tockwell/changelog.gz -rw-r--r-- root/root
./usr/share/doc/tockwell/copyright -rw-r--r-- root/root
./usr/share/fish/vendor_completions.d/tockwell.fish -rw-r--r-- root/root
./usr/share/lintian/overrides/tockwell -rw-r--r-- root/root
./usr/share/man/man1/tockwell.1.gz -rw-r--r-- root/root
./usr/share/zsh/vendor-completions/_tockwell -rw-r--r-- root/root'
  local contents files
  contents=$(dpkg-deb -c "$package") || fail "dpkg-deb -c failed"
  files=$(awk '$1 !~ /^d/ { print $6, $1, $2 }' <<<"$contents" | LC_ALL=C sort)
  [[ $files == "$expected_files" ]] || fail "the package holds:"$'\n'"$files"
  if awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$contents" | grep -q .; then
    fail "a directory is not root's with bits 0755"
  fi

  # The changelog's latest entry is this version; the copyright file is machine-readable.
  gzip -dc "$unpacked/usr/share/doc/tockwell/changelog.gz" >"$tmp/changelog"
  actual=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>&1)
  [[ $actual == "$version" ]] || fail "the changelog's latest version is '$actual'"
  head -n1 "$unpacked/usr/share/doc/tockwell/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"

  # lintian: no error, no warning, and the one intended tag overridden by the package itself. Its
  # exit status counts shown overrides as failures, so the report decides.
  local report
  report=$(lintian --show-overrides "$package" 2>&1 |
    grep -v '^running with root privileges is not recommended!$')
  if grep -q '^[EW]: ' <<<"$report" ||
    [[ $(grep '^O: ' <<<"$report") != "O: tockwell: statically-linked-binary [usr/bin/tockwell]" ]]; then
    fail "lintian reports:"$'\n'"$report"
  fi

  # Install into a scratch root with its own package database, which knows the package's
  # architecture; the package has no maintainer scripts, so nothing runs inside it.
  local root=$tmp/root-$architecture
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status"
  # dpkg looks for ldconfig and start-stop-daemon on PATH, which holds no sbin directory for a
  # normal user.
  scratch_dpkg() {
    PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" dpkg --root="$root" --log="$tmp/dpkg.log" --force-not-root --force-script-chrootless "$@" \
      >"$tmp/dpkg.out" 2>&1 || {
      cat "$tmp/dpkg.out" >&2
      return 1
    }
  }
  if [[ $architecture != $(dpkg --print-architecture) ]]; then
    scratch_dpkg --add-architecture "$architecture" || fail "dpkg --add-architecture failed"
  fi
  scratch_dpkg -i "$package" || fail "dpkg -i into the scratch root failed"

  local line
  if line=$("$root/usr/bin/tockwell" version 2>&1); then
    [[ $line =~ ^tockwell\ $version\ \(commit\ [0-9a-f]{40}\)$ ]] || fail "version line: $line"
  elif [[ $architecture == $(dpkg --print-architecture) ]]; then
    fail "the installed tockwell version failed: $line"
  else
    echo "note: the $architecture executable was not run: this machine cannot execute it ($line)"
  fi
  local page
  page=$(MANPATH=$root/usr/share/man man -w tockwell 2>&1)
  [[ $page == "$root/usr/share/man/man1/tockwell.1.gz" ]] || fail "man -w tockwell found: $page"

  scratch_dpkg -r tockwell || fail "dpkg -r in the scratch root failed"
  local left
  left=$(find "$root/usr" -type f 2>/dev/null)
  [[ -z $left ]] || fail "removal left: $left"
}

# Each completion lies where its shell looks for it on this system.
package=completions
for shell in bash-completion:/usr/share/bash-completion/completions \
  fish:/usr/share/fish/vendor_completions.d; do
  if command -v pkg-config >/dev/null && pkg-config --exists "${shell%%:*}"; then
    [[ $(pkg-config --variable=completionsdir "${shell%%:*}") == "${shell#*:}" ]] ||
      fail "${shell%%:*} does not look in ${shell#*:}"
  fi
done
if command -v zsh >/dev/null; then
  zsh -fc '(( ${fpath[(I)/usr/share/zsh/vendor-completions]} ))' ||
    fail "zsh does not look in /usr/share/zsh/vendor-completions"
fi

for package in "${packages[@]}"; do
  echo "checking $package"
  check_package "$package"
done
exit "$failed"
