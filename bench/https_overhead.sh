#!/usr/bin/env bash
# `tockwell run -- true` over HTTPS as users run it: against the loopback demo service speaking TLS
# for localhost, with a realistic root store (the system CA bundle plus the test CA, as
# SSL_CERT_FILE). Measured side by side in one run with the same over plain HTTP, a two-curl wrapper
# over HTTPS and, when given, a baseline build; then the instructions of the client process
# (callgrind's Ir, stable on a noisy machine) and the page faults of a run. Beside them, the floor
# that this OpenSSL sets: bench/tls_floor.cpp (one handshake and one request from a bare static
# program trusting only the test CA) against a process that does nothing (`tockwell version`).
#
#   bench/https_overhead.sh [BASELINE_TOCKWELL]
#
#   TOCKWELL   the executable to measure (default build/static/tockwell, from the static preset)
#   BUILD_DIR  where demo_service is built (default build/release, configured here)
#   RUNS       runs per command (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build/release}
runs=${RUNS:-100}
tockwell=$(realpath "${TOCKWELL:-build/static/tockwell}")
baseline=${1:+$(realpath "$1")}
bundle_source=/etc/ssl/certs/ca-certificates.crt

cmake --preset release -B "$build_dir" >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-2}" --target demo_service >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A test CA and a certificate for localhost signed by it; the trusted bundle is the system's plus
# that CA, last, as a locally added CA is.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=tockwell-bench-ca -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null
cat "$bundle_source" "$work/ca.pem" >"$work/bundle.pem"
export SSL_CERT_FILE=$work/bundle.pem
g++ -std=c++20 -O2 -static bench/tls_floor.cpp -o "$work/tls_floor" -lssl -lcrypto -pthread 2>/dev/null
echo "root store: $(grep -c 'BEGIN CERTIFICATE' "$work/bundle.pem") certificates"

# Starts the demo service with the given arguments; sets port.
port=
serve() {
  local port_file=$work/port.${#pids[@]}
  "$build_dir/demo_service" --quiet --port-file "$port_file" "$@" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [[ -s $port_file ]] && break
    sleep 0.05
  done
  port=$(cat "$port_file")
}
serve
http_port=$port
serve --tls "$work/server.pem" "$work/server.key"
https_port=$port
path=/v1/ping/bench-key/bench-slug
http_url=http://localhost:$http_port$path
https_url=https://localhost:$https_port$path
rid=0f8fad5b-d9cb-469f-a165-70867728950e
curl_get="curl -fsS -o /dev/null --cacert $work/bundle.pem"

commands=(
  -n "http" "env TOCKWELL_HEARTBEAT_URL=$http_url $tockwell run -- true"
  -n "https" "env TOCKWELL_HEARTBEAT_URL=$https_url $tockwell run -- true"
  -n "curl wrapper https"
  "sh -c '$curl_get \"$https_url/start?rid=$rid\"; true; $curl_get \"$https_url/0?rid=$rid\"'"
  -n "process" "env TOCKWELL_HEARTBEAT_URL=$http_url $tockwell version"
  -n "tls floor" "env SSL_CERT_FILE=$work/ca.pem $work/tls_floor $https_port $path/start?rid=$rid"
)
if [[ -n $baseline ]]; then
  commands+=(-n "baseline http" "env TOCKWELL_HEARTBEAT_URL=$http_url $baseline run -- true"
    -n "baseline https" "env TOCKWELL_HEARTBEAT_URL=$https_url $baseline run -- true")
fi
# A check that every command succeeds before timing it.
TOCKWELL_HEARTBEAT_URL=$https_url "$tockwell" run -- true 2>&1 | { ! grep .; } ||
  { echo "the HTTPS run reported a failure" >&2; exit 1; }
hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/times.json" "${commands[@]}"

# Instructions of the client process alone (the spawned `true` is not traced).
instructions() {
  TOCKWELL_HEARTBEAT_URL=$1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" run -- \
    true 2>&1 | sed -n 's/^==[0-9]*== Collected : //p' | head -n 1
}
# Page faults of a run (the client and its `true`), a mean over 20 runs: memory first touched
# costs a fault each, and on some virtual machines a fault costs more than a thousand instructions.
faults() {
  TOCKWELL_HEARTBEAT_URL=$1 python3 -c '
import resource, subprocess, sys
for _ in range(20):
    subprocess.run(sys.argv[1:], check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt // 20)' "$2" run -- true
}
ir_http=$(instructions "$http_url" "$tockwell")
ir_https=$(instructions "$https_url" "$tockwell")
pf_http=$(faults "$http_url" "$tockwell")
pf_https=$(faults "$https_url" "$tockwell")
ir_base_http=0
ir_base_https=0
pf_base_http=0
pf_base_https=0
if [[ -n $baseline ]]; then
  ir_base_http=$(instructions "$http_url" "$baseline")
  ir_base_https=$(instructions "$https_url" "$baseline")
  pf_base_http=$(faults "$http_url" "$baseline")
  pf_base_https=$(faults "$https_url" "$baseline")
fi

python3 - "$work/times.json" "$ir_http" "$ir_https" "$ir_base_http" "$ir_base_https" \
  "$pf_http" "$pf_https" "$pf_base_http" "$pf_base_https" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ir_http, ir_https, ir_base_http, ir_base_https = (int(v) for v in sys.argv[2:6])
faults = dict(zip(("http", "https", "baseline http", "baseline https"), map(int, sys.argv[6:10])))
wall = lambda name: results[name]["median"] * 1000
cpu = lambda name: (results[name]["user"] + results[name]["system"]) * 1000
print()
print(f"{'':22} {'wall ms (median)':>17} {'CPU ms (mean)':>14} {'Ir (client)':>14} {'faults':>7}")
rows = [("http", ir_http), ("https", ir_https), ("curl wrapper https", None), ("process", None),
        ("tls floor", None)]
if "baseline https" in results:
    rows += [("baseline http", ir_base_http), ("baseline https", ir_base_https)]
for name, ir in rows:
    irs = f"{ir / 1e6:11.1f} M" if ir else ""
    pfs = str(faults[name]) if name in faults else ""
    print(f"{name:22} {wall(name):17.2f} {cpu(name):14.2f} {irs:>14} {pfs:>7}")
print()
curl = "curl wrapper https"
for prefix in ("", "baseline ") if "baseline https" in results else ("",):
    https, http = prefix + "https", prefix + "http"
    print(f"{prefix or 'candidate '}: https wall / curl wrapper = {wall(https) / wall(curl):.2f} "
          f"(goal <= 0.15); https CPU / http CPU = {cpu(https) / cpu(http):.2f} (goal <= 2)")
floor = wall("http") + wall("tls floor") - wall("process")
print(f"floor of an https run with this OpenSSL: http + (tls floor - process) = {floor:.2f} ms = "
      f"{floor / wall(curl):.2f} x the curl wrapper")
print(f"Ir of an HTTPS run: {ir_https / 1e6:.1f} M (goal <= 25 M)"
      + (f", baseline {ir_base_https / 1e6:.1f} M" if ir_base_https else ""))
# What TLS adds, apart from whatever else the run costs over both protocols.
print(f"Ir of https - http: {(ir_https - ir_http) / 1e6:.1f} M"
      + (f", baseline {(ir_base_https - ir_base_http) / 1e6:.1f} M" if ir_base_https else ""))
EOF
