#!/usr/bin/env bash
# The manual page renders without a warning, and it documents what the binary offers: every
# command and long option that the help texts name, and every TOCKWELL_ variable the sources read.
set -uo pipefail

page=${TOCKWELL_BUILD_DIR:?}/doc/tockwell.1
binary=${TOCKWELL_BINARY:?}
for tool in groff man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Rendering: groff with every warning on, and man as a reader runs it (plain and with warnings).
out=$(groff -ww -z -man "$page" 2>&1) || fail "groff -ww exited with status $?"
[[ -z $out ]] || fail "groff -ww printed: $out"
for args in "-l" "--warnings -l"; do
  # shellcheck disable=SC2086 # the options are meant to split
  out=$(MANWIDTH=80 man $args "$page" 2>&1 >/dev/null) || fail "man $args exited with status $?"
  [[ -z $out ]] || fail "man $args printed on standard error: $out"
done

# The page as text, wide enough that no name is broken across lines.
text=$(MANWIDTH=400 man -l "$page" 2>/dev/null)
[[ -n $text ]] || fail "man -l rendered nothing"
documents() {
  grep -qE -- "(^|[^A-Za-z0-9_-])$1([^A-Za-z0-9_-]|$)" <<<"$text"
}

help=$("$binary" help)
for topic in run log job status; do
  help+=$'\n'$("$binary" help "$topic") || fail "tockwell help $topic failed"
done

# Commands and subcommands: "tockwell WORD [SUBWORD]" in the usage lines.
while read -r command; do
  documents "tockwell $command" || fail "the page does not document 'tockwell $command'"
done < <(grep -oE '^ *(Usage: )?tockwell [a-z]+( (install|list|status|remove|describe|pause|resume)\b)?' <<<"$help" |
  sed -E 's/^ *(Usage: )?tockwell //' | sort -u)

# Long options, wherever the help texts mention them.
while read -r option; do
  documents "$option" || fail "the page does not document the option $option"
done < <(grep -oE -- '--[a-z][a-z-]*[a-z]' <<<"$help" | sort -u)

# Environment variables: every TOCKWELL_ name that the sources look up as a quoted text.
variables=$(grep -rhoE '"TOCKWELL_[A-Z_]+' "$TOCKWELL_SOURCE_DIR/src" --include='*.cpp' --include='*.h' |
  tr -d '"' | sort -u)
[[ -n $variables ]] || fail "found no TOCKWELL_ variables in src/"
for variable in $variables; do
  documents "$variable" || fail "the page does not document the variable $variable"
done

exit "$failed"
