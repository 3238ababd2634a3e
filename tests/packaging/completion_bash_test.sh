#!/usr/bin/env bash
# The bash completion, driven as bash drives it: bash-completion and the script loaded, COMP_WORDS
# split as readline splits a line (blanks, and "=" as a word of its own), the function called.
set -uo pipefail

source=${TOCKWELL_SOURCE_DIR:?}
framework=/usr/share/bash-completion/bash_completion
[[ -r $framework ]] || { echo "SKIP: bash-completion is not installed"; exit 77; }
source "$source/tests/packaging/completion_cases.sh"
make_completion_fixture

# shellcheck disable=SC2016 # the script is expanded by the inner bash
complete_lines() {
  timeout 60 bash --norc --noprofile -c '
    source "$1"
    source "$2"
    # Outside a real completion compopt fails; what it sets is readline'\''s business.
    compopt() { :; }
    while IFS= read -r line; do
      read -ra COMP_WORDS <<<"$line"
      [[ $line == *" " ]] && COMP_WORDS+=("")
      # readline breaks words at "=" too, each "=" a word of its own.
      split=()
      for word in "${COMP_WORDS[@]}"; do
        [[ -z $word ]] && split+=("")
        while [[ -n $word ]]; do
          if [[ $word == =* ]]; then
            split+=("=")
            word=${word#=}
          else
            split+=("${word%%=*}")
            word=${word:${#split[-1]}}
          fi
        done
      done
      COMP_WORDS=("${split[@]}")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$line
      COMP_POINT=${#line}
      COMPREPLY=()
      _tockwell tockwell "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" </dev/null
      # A reply replaces the text after the last "=" of the word, as readline inserts it.
      last=${line##* }
      prefix=
      [[ $last == *=* ]] && prefix=${last%=*}=
      printf "%s " "${COMPREPLY[@]/#/$prefix}"
      echo
    done' _ "$framework" "$source/completions/tockwell.bash"
}

check_completions
