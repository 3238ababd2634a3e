#!/usr/bin/env bash
# Builds the client and a loopback stand-in for the monitoring service, then wraps a small job with
# `tockwell run` so that you see what it reports: the start, an event message, the job's own
# output passed through, and the completion with the exit code and the output tail.
#
#   BUILD_DIR   where to build (default build/release, the release preset's directory)
#   JOBS        parallel build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build/release}

echo "==> Building tockwell and the demo service in $build_dir"
cmake --preset release -B "$build_dir" >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-2}" --target tockwell demo_service >/dev/null
"$build_dir/tockwell" version

# shellcheck source=scripts/lib/demo_service.sh
source scripts/lib/demo_service.sh
start_demo_service "$build_dir"
port=$demo_port

# The ping URL is normally a secret handed over by the scheduler; here it points at the demo service.
export TOCKWELL_HEARTBEAT_URL="http://127.0.0.1:$port/v1/ping/demo-key/nightly-report"

echo
echo "==> tockwell run --message=... -- sh -c '<a small job>'   (its output follows)"
status=0
"$build_dir/tockwell" run --message="Nightly report started from the demo" -- sh -c '
  echo "Collecting figures..."
  sleep 1
  echo "warning: one source was slow" >&2
  echo "Report written: 42 rows"
  exit 0' || status=$?
echo "==> the job ended with exit status $status (tockwell returns the job's own status)"

echo
echo "==> What the demo service received, one line per request:"
sed -n '2,$p' "$demo_work/service.log"
echo
echo "The start came first; the event messages (yours and the execution note) were appended to"
echo "the run the service confirmed; the completion carried the exit code (the /0 in its path)"
echo "and the last 16 KiB of the job's output as its body."
