#!/usr/bin/env bash
# The fish completion, driven by fish itself: the script loaded, then "complete -C" asked for what
# fish would offer at the end of each line.
set -uo pipefail

source=${TOCKWELL_SOURCE_DIR:?}
command -v fish >/dev/null || { echo "SKIP: fish is not installed"; exit 77; }
source "$source/tests/packaging/completion_cases.sh"
make_completion_fixture

# shellcheck disable=SC2016 # the script is expanded by fish
complete_lines() {
  timeout 60 fish --no-config -c '
    source $argv[1]
    while read -l line
        # Each candidate is the word, a tab and its description.
        echo (complete -C"$line" | string replace -r "\t.*" "" | string join " ")
    end' "$source/completions/tockwell.fish"
}

check_completions
