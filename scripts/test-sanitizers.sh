#!/usr/bin/env bash
# Builds the asan preset (AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test
# suite under it, then builds the tsan preset and runs the tests whose code uses threads or signals
# under ThreadSanitizer. Any sanitizer report fails the test that caused it: the test executables
# take the options below from the environment, and the tockwell executable that black-box tests
# start carries the same settings built in (tests/sanitizers/default_options.cpp), because those
# tests give it an environment of their own. A report ends a process with exit status 86.
#
#   STAGES          which runs, in order (default "asan tsan")
#   ASAN_BUILD_DIR  build directory of the asan run (default build/asan, the preset's own)
#   TSAN_BUILD_DIR  build directory of the tsan run (default build/tsan)
#   JOBS            build and test parallelism (default 2)
# Further arguments go to both ctest runs (e.g. -R RunBinary).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/lib/ctest_rerun.sh
source scripts/lib/ctest_rerun.sh
jobs=${JOBS:-2}
suppressions=$root/tests/sanitizers

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:exitcode=86"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=86:suppressions='$suppressions/tsan.supp'"

# The tests that start threads or install signal handlers, in our code or in the code they drive:
# the run supervisor's copiers and signal forwarder (in-process, in the built executable, against a
# failing service or misbehaving processes, and through an installed job's runner script), the
# output tail's lock, the retry timers of the check-ins, the HTTP client with its resolver thread
# against threaded loopback servers, the status API's deadlines, the tool runner, and the installs
# that race each other. Not KeptConnection.AConnectionEndedWhileIdleCostsNoAttempt: it runs a real
# command in-process while server threads are alive, and TSan's clone interceptor then marks the
# whole process as a forked child (the launcher's child shares its memory), so the next thread the
# supervisor starts ends the test; it runs in the other builds and under ASan.
tsan_tests='^(RunBinary|RunCommand|ProcessFaults|FaultInjection|LogCommand|Checkin|PostNote)\.'
tsan_tests+='|^(TerminalPing|PairedTerminalPing|BoundedTail)\.'
tsan_tests+='|^KeptConnection\.(ACheckInReadAndLeftUnanswered|RandomFaultsOverTls)'
tsan_tests+='|^(HttpClient|HttpsClient|ProxiedClient)\.'
tsan_tests+='|^(StatusBinary|StatusRequest|StatusRequestTransport)\.'
tsan_tests+='|^(RunTool|EndToEnd)\.|^CronTest\.(ConcurrentInstalls|EditsWait)|^FileSafetyTest\.Concurrent'
tsan_targets=(tockwell system_tests net_tests heartbeat_tests jobs_tests status_tests)

TIMEFORMAT="test-sanitizers: %R s wall, %U s user, %S s system"

build() {
  local preset=$1 dir=$2
  shift 2
  echo "test-sanitizers: building $preset in $dir"
  time {
    cmake --preset "$preset" -B "$dir" >/dev/null &&
      cmake --build "$dir" --parallel "$jobs" "$@"
  }
}

run_tests() {
  local dir=$1
  shift
  echo "test-sanitizers: testing in $dir"
  time ctest_rerun "$dir" "${runner[@]}" ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@"
}

# GCC 12's ThreadSanitizer cannot map its shadow memory when the kernel randomises addresses with
# more than 28 bits; lower the setting where we may, else run the tests without randomisation.
runner=()
tsan_ready() {
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
  ((bits <= 28)) && return
  if [[ $(id -u) -eq 0 ]] && sysctl -q -w vm.mmap_rnd_bits=28 2>/dev/null; then
    return
  fi
  echo "test-sanitizers: vm.mmap_rnd_bits is $bits; running the tsan tests without ASLR"
  runner=(setarch "$(uname -m)" -R)
}

# A failed stage does not stop the next one; the script fails at the end.
failed=0
for stage in ${STAGES:-asan tsan}; do
  case $stage in
    asan)
      dir=${ASAN_BUILD_DIR:-build/asan}
      # The empty-root check runs the static release executable, which no sanitizer instruments.
      # The packaging checks drive shells and package tools, not the client's code; the scheduler
      # checks drive the real schedulers through paths that the in-process tests cover already.
      build asan "$dir" && run_tests "$dir" -E '^(StaticClient|Packaging|Scheduler)\.' "$@" ||
        failed=1
      ;;
    tsan)
      dir=${TSAN_BUILD_DIR:-build/tsan}
      tsan_ready
      build tsan "$dir" --target "${tsan_targets[@]}" &&
        run_tests "$dir" -R "$tsan_tests" "$@" || failed=1
      ;;
    *)
      echo "test-sanitizers: unknown stage $stage (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
exit "$failed"
