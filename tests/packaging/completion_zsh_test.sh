#!/usr/bin/env bash
# The zsh completion, driven in a real interactive zsh on a pseudo-terminal (zpty) with compinit:
# each line is typed, TAB runs the completion system, and a stand-in for compadd reports the words
# that the completion functions offer instead of inserting them.
set -uo pipefail

source=${TOCKWELL_SOURCE_DIR:?}
command -v zsh >/dev/null || { echo "SKIP: zsh is not installed"; exit 77; }
source "$source/tests/packaging/completion_cases.sh"
make_completion_fixture

# Run inside the interactive zsh: load the completion system with only this completion added.
cat >"$tmp/setup.zsh" <<'SETUP'
PS1='' RPS1='' PS2=''
unsetopt beep
fpath=("$TOCKWELL_COMPLETIONS" $fpath)
autoload -Uz compinit && compinit -u -D

# Reports the words that match the line, each with the prefixes that would be inserted before it,
# and adds nothing. Calls that only ask which words match (-O, -A, -D) are passed through.
compadd() {
  if (( ${@[(I)-[OAD]]} )); then
    builtin compadd "$@"
    return
  fi
  local -a found
  local prefix= i
  builtin compadd -O found "$@"
  for (( i = 1; i <= $#; i++ )); do
    case ${@[i]} in
      -[pP]) prefix+=${@[i+1]}; (( i++ )) ;;
      -[pP]?*) prefix+=${@[i]#-?} ;;
      --) break ;;
    esac
  done
  local word
  for word in $found; print -r -- "<<M>>$IPREFIX$prefix$word<<E>>"
  (( $#found ))
}
report-completion() {
  print -r -- '<<BEGIN>>'
  _main_complete
  print -r -- '<<END>>'
}
zle -C report-completion complete-word report-completion
bindkey '^I' report-completion
print -r -- '<<READY>>'
SETUP

cat >"$tmp/driver.zsh" <<'DRIVER'
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "source ${(q)1}"
zpty -r shell out '*<<READY>>*' || exit 1
while IFS= read -r line; do
  # Type the line and TAB, collect the report, then clear the line for the next one.
  zpty -w -n shell "$line"$'\t'
  zpty -r shell out '*<<END>>*' || exit 1
  zpty -w -n shell $'\C-u'
  words=()
  for match in ${(f)out}; do
    [[ $match == *'<<M>>'*'<<E>>'* ]] && words+=("${${match#*<<M>>}%%<<E>>*}")
  done
  print -r -- "${(j: :)words}"
done
zpty -d shell
DRIVER

complete_lines() {
  TOCKWELL_COMPLETIONS=$source/completions timeout 120 zsh -f "$tmp/driver.zsh" "$tmp/setup.zsh"
}

check_completions
