#!/bin/sh
# Builds the fuzz preset and runs the fuzz targets, one after another.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# Each target runs for SECONDS on a scratch copy of its committed corpus (build/fuzz/corpus/TARGET,
# kept between runs so later runs start where earlier ones stopped); the committed corpus is never
# written. SECONDS 0 only replays the committed corpus, as a quick regression check. Inputs that
# crash, leak, hang or break a property land in build/fuzz/findings/TARGET/. The exit status is 1
# when any target reported a finding.
set -eu

usage() {
  echo "usage: fuzz/run.sh SECONDS [TARGET...]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
seconds=$1
shift
case $seconds in '' | *[!0-9]*) usage ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
all="note_fuzz content_type_fuzz uuid_fuzz monitor_url_fuzz duration_fuzz rfc3339_fuzz
status_records_fuzz job_install_fuzz cron_rewrite_fuzz tail_fuzz json_decode_fuzz job_record_fuzz
bundle_index_fuzz http_answer_fuzz"
targets=${*:-$all}

for target in $targets; do
  [ -d "$root/fuzz/corpus/$target" ] || { echo "fuzz/run.sh: unknown target $target" >&2; exit 2; }
done

cd "$root"
[ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz >/dev/null
# shellcheck disable=SC2086 # the target list is split on purpose
cmake --build "$build" -j2 --target $targets >/dev/null

# Longest input per target: long enough to cross the size limits the target is about.
max_len() {
  case $1 in
    note_fuzz) echo 9000 ;;
    monitor_url_fuzz) echo 4200 ;;
    # Deep enough to nest beyond what a recursive reader survives.
    status_records_fuzz | json_decode_fuzz | job_record_fuzz) echo 65536 ;;
    cron_rewrite_fuzz | job_install_fuzz | bundle_index_fuzz) echo 8192 ;;
    # Past the answer's bound of framing, 256 KiB beyond the body limit.
    http_answer_fuzz) echo 300000 ;;
    *) echo 4096 ;;
  esac
}

status=0
printf '%-20s %8s %12s %9s\n' target seconds executions findings
for target in $targets; do
  binary=$build/fuzz/$target
  findings=$build/findings/$target
  log=$build/logs/$target.log
  mkdir -p "$findings" "$build/logs"
  set -- -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/"
  dict=$root/fuzz/dict/$target.dict
  [ -f "$dict" ] && set -- "$@" -dict="$dict"

  find "$findings" -type f | sort >"$build/logs/$target.before"
  started=$(date +%s)
  rc=0
  if [ "$seconds" -eq 0 ]; then
    "$binary" "$@" -runs=0 "$root/fuzz/corpus/$target" >"$log" 2>&1 || rc=$?
  else
    scratch=$build/corpus/$target
    mkdir -p "$scratch"
    cp -n "$root/fuzz/corpus/$target/"* "$scratch/" 2>/dev/null || true
    "$binary" "$@" -max_total_time="$seconds" "$scratch" >"$log" 2>&1 || rc=$?
  fi
  elapsed=$(($(date +%s) - started))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  new=$(find "$findings" -type f | sort | comm -13 "$build/logs/$target.before" -)
  found=$(printf '%s' "$new" | grep -c . || true)
  printf '%-20s %8s %12s %9s\n' "$target" "$elapsed" "${runs:-?}" "$found"
  if [ "$found" -ne 0 ]; then
    status=1
    printf '%s\n' "$new" | sed 's/^/  /'
    grep -m 3 -E 'ERROR:|property violated|runtime error' "$log" | sed 's/^/  /' || true
  elif [ "$rc" -ne 0 ]; then
    status=1
    echo "  exited with status $rc; see $log"
  fi
done
[ $status -eq 0 ] || echo "findings and logs: $build/findings, $build/logs" >&2
exit $status
