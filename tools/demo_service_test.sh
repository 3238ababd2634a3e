#!/usr/bin/env bash
# A second demo service on a port that one already listens on is refused with one line and a
# non-zero status, instead of sharing the port (and half the requests) with the first.
set -euo pipefail
service=$1
dir=$(mktemp -d)
first=
# shellcheck disable=SC2317  # called by the exit trap
cleanup() {
  [[ -z $first ]] || kill "$first" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
"$service" --quiet --port-file "$dir/port" >/dev/null 2>&1 &
first=$!
for _ in $(seq 100); do [[ -s $dir/port ]] && break; sleep 0.05; done
port=$(cat "$dir/port")
status=0
timeout 10 "$service" --quiet --port "$port" >"$dir/out" 2>"$dir/err" || status=$?
if ((status == 0 || status == 124)); then
  echo "a second service on port $port was not refused (status $status)" >&2
  exit 1
fi
expected="demo_service: cannot listen on 127.0.0.1 port $port (is it in use?)"
if [[ $(cat "$dir/err") != "$expected" ]]; then
  echo "unexpected error: $(cat "$dir/err")" >&2
  exit 1
fi
