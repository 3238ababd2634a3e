# shellcheck shell=bash
# Shared by the completion tests of bash, zsh and fish (sourced, not run): one fixture and one table
# of command lines with the words each shell must offer for the last word of the line.
#
# A test sources this file, defines complete_lines (reads command lines on standard input and
# prints, for each, one line holding the words offered, in any order), and calls check_completions.

# The fixture: a temporary HOME and XDG_CONFIG_HOME (never the real ones), a job root with real
# jobs beside entries that are not jobs, a working directory with one file, and one command on PATH.
make_completion_fixture() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config
  mkdir -p "$HOME/.config/tockwell/jobs/homejob" "$tmp/work" "$tmp/bin"
  local root=$XDG_CONFIG_HOME/tockwell/jobs
  # shellcheck disable=SC2016 # a name that a careless completion would run as a command
  mkdir -p "$root"/{nightly,backup,Caps_1,.hidden,'bad name','$(touch pwned)',-rf}
  touch "$root/.crontab.lock" "$root/notes.txt"
  ln -s nightly "$root/linked"
  # A completion that opened a job's URL file would block here instead of passing.
  mkfifo "$root/nightly/url"
  touch "$tmp/work/data.txt"
  printf '#!/bin/sh\n' >"$tmp/bin/tockwell-fixture-cmd"
  chmod +x "$tmp/bin/tockwell-fixture-cmd"
  export PATH=$tmp/bin:$PATH
  cd "$tmp/work" || exit 1
}

run_id=0f8fad5b-d9cb-469f-a165-70867728950e
install_options='-- --client-image --context --image --name --namespace --pod-security'
install_options+=' --pull-secret --run-as-user --schedule --scheduler --timezone --url-file --url-stdin'

# Each case: the command line up to the cursor, "|", and the words offered.
completion_cases() {
  cat <<EOF
tockwell |help job log run status version
tockwell -|--help --version
tockwell help |job log run status
tockwell version |
tockwell run |-- --help --json= --message= --protocol=
tockwell run --pro|--protocol=
tockwell run --protocol=|--protocol=cronitor --protocol=native
tockwell run --protocol=c|--protocol=cronitor
tockwell run --message=hi |-- --json= --message= --protocol=
tockwell run -- tockwell-fix|tockwell-fixture-cmd
tockwell run --message=a=b -- /bin/cat da|data.txt
tockwell run -- /bin/true --p|
tockwell run --protocol=native -- /bin/true --|
tockwell log |--help --run-id
tockwell log --run-id $run_id |--json --text
tockwell log --run-id $run_id --text |
tockwell job |install list remove status
tockwell job st|status
tockwell job status |Caps_1 backup nightly
tockwell job remove n|nightly
tockwell job status nightly |
tockwell job list |
tockwell job install |--help $install_options
tockwell job install --name x --sch|--schedule --scheduler
tockwell job install --name --scheduler |$install_options
tockwell job install --scheduler |cron kubernetes systemd
tockwell job install --pod-security |baseline restricted
tockwell job install --schedule |
tockwell job install --url-file da|data.txt
tockwell job install --url-stdin -- da|data.txt
tockwell job install --url-stdin -- /bin/true --|
tockwell status |describe list pause resume
tockwell status -|--help
tockwell status list |--json
tockwell status describe Customer |--json --page
tockwell status pause Customer --|--for --json --page --reason
tockwell status pause --for |
tockwell status pause --reason x --page |
EOF
}

failed=0

# compare_completions LABEL CASES: completes the line of each case and compares the words offered
# with the case's words, in any order.
compare_completions() {
  local label=$1 cases=$2 i want have
  local -a lines got
  mapfile -t lines <<<"$cases"
  mapfile -t got < <(cut -d'|' -f1 <<<"$cases" | complete_lines)
  if ((${#got[@]} != ${#lines[@]})); then
    echo "FAIL ($label): ${#got[@]} answers for ${#lines[@]} lines" >&2
    failed=1
  fi
  for i in "${!lines[@]}"; do
    want=$(sorted_words <<<"${lines[i]#*|}")
    have=$(sorted_words <<<"${got[i]-}")
    if [[ $want != "$have" ]]; then
      echo "FAIL ($label): '${lines[i]%%|*}' offered [${have% }], expected [${want% }]" >&2
      failed=1
    fi
  done
}

sorted_words() {
  tr ' ' '\n' | grep -v '^$' | LC_ALL=C sort -u | tr '\n' ' '
}

# The options in the table are the program's own: those that the usage lines (and for job install
# the option table) of its help texts name, each offered where the program takes it.
check_option_lists() {
  local binary=${TOCKWELL_BINARY:?} topic pattern lines named offered
  while IFS='|' read -r topic pattern lines; do
    named=$("$binary" help "$topic" | grep -E -- "$pattern" | grep -oE -- '--[a-z][a-z-]*' |
      sorted_words)
    offered=$(completion_cases | grep -E "^($lines)[|]" | cut -d'|' -f2 | tr ' ' '\n' |
      sed 's/=$//' | grep -vxE -- '--|--help' | sorted_words)
    if [[ -z $named || $named != "$offered" ]]; then
      echo "FAIL: tockwell help $topic names [${named% }], the completions offer [${offered% }]" >&2
      failed=1
    fi
  done <<'TOPICS'
run|^ *tockwell run |tockwell run 
log|^Usage: tockwell log |tockwell log |tockwell log --run-id [^ ]+ 
job|^  --[a-z]|tockwell job install 
status|^ *tockwell status |tockwell status pause Customer --
TOPICS
}

check_completions() {
  check_option_lists
  compare_completions fixture "$(completion_cases)"
  # The job root comes from HOME when XDG_CONFIG_HOME is empty; a relative one offers nothing.
  XDG_CONFIG_HOME='' compare_completions "empty XDG_CONFIG_HOME" 'tockwell job status |homejob'
  XDG_CONFIG_HOME=config compare_completions "relative XDG_CONFIG_HOME" 'tockwell job status |'

  if [[ -e $tmp/work/pwned || -e $HOME/pwned ]]; then
    echo "FAIL: the name of a job directory was run as a command" >&2
    failed=1
  fi
  return "$failed"
}
