#!/usr/bin/env bash
# Whole-process figures for `tockwell run`, each against a baseline measured in the same run:
#   1. wrapper overhead against the loopback demo service: `true` alone, `tockwell version` (the
#      client's start-up alone), `tockwell run -- true`, the hand-written wrapper (curl start;
#      command; curl completion) and three plain curl requests
#   2. pass-through: `tockwell run -- cat FILE > /dev/null` against `cat FILE | cat > /dev/null`
#   3. peak memory (max RSS, GNU time) of `tockwell run` with no output and with all of FILE,
#      against `cat FILE`
#
#   BUILD_DIR  build directory, configured with the release preset (default build/release)
#   TOCKWELL   the executable to measure (default BUILD_DIR/tockwell; a static build, say)
#   SIZE_MIB   size of FILE in MiB (default 1024)
#   RUNS       runs for the overhead comparison (default 200)
#   JOBS       parallel build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build/release}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-200}

cmake --preset release -B "$build_dir" -DTOCKWELL_BENCH=ON >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-2}" --target tockwell demo_service tail_bench \
  >/dev/null
tockwell=$(realpath "${TOCKWELL:-$build_dir/tockwell}")

# shellcheck source=scripts/lib/demo_service.sh
source scripts/lib/demo_service.sh
start_demo_service "$build_dir" --quiet
work=$demo_work
base="http://127.0.0.1:$demo_port/v1/ping/bench-key/bench-slug"
export TOCKWELL_HEARTBEAT_URL=$base
rid=0f8fad5b-d9cb-469f-a165-70867728950e
curl_get="curl -fsS -o /dev/null"

echo "==> 1. Wrapper overhead ($runs runs each)"
hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/overhead.json" \
  -n "true" "true" \
  -n "tockwell version" "$tockwell version" \
  -n "tockwell run -- true" "$tockwell run -- true" \
  -n "curl wrapper" "sh -c '$curl_get \"$base/start?rid=$rid\"; true; $curl_get \"$base/0?rid=$rid\"'" \
  -n "3 x curl" "sh -c '$curl_get $base/start; $curl_get $base/log; $curl_get $base/0'"

echo "==> 2. Pass-through of $size_mib MiB"
head -c "${size_mib}M" /dev/zero >"$work/data"
hyperfine --warmup 1 --runs 5 --export-json "$work/throughput.json" \
  -n "cat | cat" "cat $work/data | cat > /dev/null" \
  -n "tockwell run -- cat" "$tockwell run -- cat $work/data > /dev/null"

echo "==> 3. Peak memory"
# GNU time reports the largest resident set of the process it runs (its own few pages included,
# as they are for every command measured).
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
mem_cat=$(peak_kib cat "$work/data")
mem_none=$(peak_kib "$tockwell" run -- true)
mem_all=$(peak_kib "$tockwell" run -- cat "$work/data")

echo "==> 4. Output tail (in-process)"
"$build_dir/tail_bench" --benchmark_min_time=0.2

python3 - "$work/overhead.json" "$work/throughput.json" "$mem_cat" "$mem_none" "$mem_all" \
  "$size_mib" <<'EOF'
import json, sys
overhead = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
throughput = {r["command"]: r for r in json.load(open(sys.argv[2]))["results"]}
mem_cat, mem_none, mem_all = (int(v) for v in sys.argv[3:6])
size = int(sys.argv[6])
ms = lambda name: overhead[name]["mean"] * 1000
base, version = ms("true"), ms("tockwell version")
run, wrapper, curls = ms("tockwell run -- true"), ms("curl wrapper"), ms("3 x curl")
print()
print("Summary")
print(f"  true alone                 {base:8.2f} ms")
print(f"  tockwell version           {version:8.2f} ms   start-up alone adds {version - base:.2f} ms over true")
print(f"  tockwell run -- true       {run:8.2f} ms   adds {run - base:.2f} ms over true (target < 5 ms),"
      f" {run - version:.2f} ms over start-up")
print(f"  curl wrapper               {wrapper:8.2f} ms   tockwell / curl wrapper = {run / wrapper:.2f} (target < 1)")
print(f"  3 x curl                   {curls:8.2f} ms   tockwell / 3 x curl = {run / curls:.2f} (target <= 1.5)")
cat, wrapped = throughput["cat | cat"]["mean"], throughput["tockwell run -- cat"]["mean"]
print(f"  cat | cat, {size} MiB       {cat:8.3f} s    {size / cat:8.0f} MiB/s")
print(f"  tockwell run -- cat        {wrapped:8.3f} s    {size / wrapped:8.0f} MiB/s"
      f"   throughput vs cat | cat = {cat / wrapped:.2f} (target >= 0.80)")
print(f"  peak RSS: cat {mem_cat / 1024:.1f} MiB; tockwell run, no output {mem_none / 1024:.1f} MiB"
      f" ({mem_none / mem_cat:.1f}x cat), {size} MiB output {mem_all / 1024:.1f} MiB"
      f" ({mem_all / mem_cat:.1f}x cat) (target < 8 MiB)")
EOF
