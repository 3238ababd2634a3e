#!/usr/bin/env bash
# The Debian package that scripts/package-deb.sh builds: its control fields, exactly the files it
# holds, and an install into a scratch root (never the machine's own), where the installed program
# runs and man finds its page; then a removal that leaves none of its files behind.
set -uo pipefail

for tool in dpkg dpkg-deb man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
version=$("${TOCKWELL_BINARY:?}" version | sed -n 's/^tockwell \([^ ]*\) (commit [0-9a-f]\{40\})$/\1/p')
[[ -n $version ]] || { echo "FAIL: no version in the line of $TOCKWELL_BINARY" >&2; exit 1; }
architecture=$(dpkg --print-architecture)
package=${TOCKWELL_STATIC_BUILD_DIR:?}/tockwell_${version}_${architecture}.deb
[[ -f $package ]] || { echo "SKIP: $package is missing (bash scripts/package-deb.sh)"; exit 77; }

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp

# Control fields, each matched against a pattern. The executable is static, so the package
# depends on nothing.
while IFS='|' read -r field expected; do
  actual=$(dpkg-deb -f "$package" "$field")
  # shellcheck disable=SC2053 # the expected value is a pattern
  [[ $actual == $expected ]] || fail "control field $field is '$actual', expected '$expected'"
done <<FIELDS
Package|tockwell
Version|$version
Architecture|$architecture
Section|utils
Priority|optional
Recommends|cron
Suggests|kubectl
Homepage|https://?*
Maintainer|?* <?*@?*>
Depends|
Pre-Depends|
FIELDS
description=$(dpkg-deb -f "$package" Description)
summary=$(head -n1 <<<"$description")
[[ -n $summary && ${#summary} -le 80 ]] || fail "the short description is '$summary'"
(($(wc -l <<<"$description") >= 3)) || fail "the long description is missing: $description"
if grep -q '^.\{81\}' <<<"$description"; then
  fail "a line of the long description is wider than 80 columns"
fi

# Exactly these files, owned by root, with these permission bits; besides them only directories.
expected_files='./usr/bin/tockwell -rwxr-xr-x root/root
./usr/share/bash-completion/completions/tockwell -rw-r--r-- root/root
./usr/share/doc/tockwell/README -rw-r--r-- root/root
./usr/share/fish/vendor_completions.d/tockwell.fish -rw-r--r-- root/root
./usr/share/man/man1/tockwell.1 -rw-r--r-- root/root
./usr/share/zsh/vendor-completions/_tockwell -rw-r--r-- root/root'
contents=$(dpkg-deb -c "$package") || fail "dpkg-deb -c failed"
files=$(awk '$1 !~ /^d/ { print $6, $1, $2 }' <<<"$contents" | LC_ALL=C sort)
[[ $files == "$expected_files" ]] || fail "the package holds:"$'\n'"$files"
if awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$contents" | grep -q .; then
  fail "a directory is not root's with bits 0755"
fi

# Each completion lies where its shell looks for it on this system.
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

# Install into a scratch root with its own package database; the package has no maintainer
# scripts, so nothing runs inside it.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
scratch_dpkg() {
  dpkg --root="$root" --log="$tmp/dpkg.log" --force-not-root --force-script-chrootless "$@" \
    >"$tmp/dpkg.out" 2>&1 || {
    cat "$tmp/dpkg.out" >&2
    return 1
  }
}
scratch_dpkg -i "$package" || fail "dpkg -i into the scratch root failed"

line=$("$root/usr/bin/tockwell" version) || fail "the installed tockwell version failed"
[[ $line =~ ^tockwell\ $version\ \(commit\ [0-9a-f]{40}\)$ ]] || fail "version line: $line"
page=$(MANPATH=$root/usr/share/man man -w tockwell 2>&1)
[[ $page == "$root/usr/share/man/man1/tockwell.1" ]] || fail "man -w tockwell found: $page"

scratch_dpkg -r tockwell || fail "dpkg -r in the scratch root failed"
left=$(find "$root/usr" -type f 2>/dev/null)
[[ -z $left ]] || fail "removal left: $left"

exit "$failed"
