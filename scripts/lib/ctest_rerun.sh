# shellcheck shell=bash
# Sourced by the scripts that run ctest.
#
#   ctest_rerun BUILD_DIR COMMAND...
#
# runs COMMAND (a ctest call, with any prefix such as setarch) and, if tests fail, runs those tests
# once more on their own (COMMAND --rerun-failed, which reads BUILD_DIR's list of failed tests).
# The call fails only if a test fails both times. Many tests bound wall time (a deadline kept, a
# retry waited for), and the virtual machines that run the suite can be paused for seconds at a
# time; a fault in the code fails twice. Every test that needed the second run is named, with the
# output of both runs, so that a test that only ever passes the second time is seen; when
# TOCKWELL_FLAKE_LOG names a file, their names are added to it, one per line, for the run's last
# line (.ci/run).
ctest_rerun() {
  local dir=$1
  shift
  "$@" && return 0
  local failed_list=$dir/Testing/Temporary/LastTestsFailed.log
  if [[ ! -s $failed_list ]]; then
    return 1
  fi
  local names
  names=$(cut -d: -f2 "$failed_list" | paste -sd' ')
  echo "ctest_rerun: running once more: $names"
  "$@" --rerun-failed || return 1
  echo "ctest_rerun: passed the second time; see the failures above"
  if [[ -n ${TOCKWELL_FLAKE_LOG:-} ]]; then
    tr ' ' '\n' <<<"$names" >>"$TOCKWELL_FLAKE_LOG"
  fi
}
