#!/usr/bin/env bash
# Two builds of the client side by side in one run, so that a change is judged by ratios measured
# under the same load: start-up, a monitored `run -- true` against the loopback demo service, the
# pass-through of SIZE_MIB MiB, and the in-process benchmarks of each build (the output tail, and
# requests on a kept connection where the build has its tests).
#
#   bench/compare_builds.sh BASELINE_BUILD_DIR CANDIDATE_BUILD_DIR
#
# Each directory is a release build with tockwell, demo_service and tail_bench built (configure
# with -DTOCKWELL_BENCH=ON). RUNS (default 200) and SIZE_MIB (default 256) tune the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=$(realpath "${1:?usage: compare_builds.sh BASELINE_BUILD_DIR CANDIDATE_BUILD_DIR}")
candidate=$(realpath "${2:?usage: compare_builds.sh BASELINE_BUILD_DIR CANDIDATE_BUILD_DIR}")
runs=${RUNS:-200}
size_mib=${SIZE_MIB:-256}

# shellcheck source=scripts/lib/demo_service.sh
source scripts/lib/demo_service.sh
start_demo_service "$candidate" --quiet
export TOCKWELL_HEARTBEAT_URL="http://127.0.0.1:$demo_port/v1/ping/bench-key/bench-slug"
head -c "${size_mib}M" /dev/zero >"$demo_work/data"

hyperfine -N --warmup 20 --runs "$runs" \
  -n "baseline version" "$baseline/tockwell version" \
  -n "candidate version" "$candidate/tockwell version" \
  -n "baseline run -- true" "$baseline/tockwell run -- true" \
  -n "candidate run -- true" "$candidate/tockwell run -- true"
hyperfine --warmup 1 --runs 5 \
  -n "baseline run -- cat" "$baseline/tockwell run -- cat $demo_work/data > /dev/null" \
  -n "candidate run -- cat" "$candidate/tockwell run -- cat $demo_work/data > /dev/null"
for build in "$baseline" "$candidate"; do
  echo "==> output tail: $build"
  "$build/tail_bench" --benchmark_min_time=0.2
  if [[ -x $build/http_client_bench ]]; then
    echo "==> kept-connection requests: $build"
    "$build/http_client_bench" --benchmark_min_time=0.5
  fi
done
