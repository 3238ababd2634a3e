#!/bin/sh
# The static client as it runs in a Kubernetes job: as a non-root user, from a read-only
# directory, in an otherwise empty root that holds only the executable, /etc/hosts and a CA bundle.
# It must complete a monitored run against a loopback HTTPS ping service reached by host name.
# Given a second executable, built with the test CA of CA-DIR (ca.pem, ca.key) as its built-in
# trust store, it also checks that those roots serve where the root holds no CA bundle at all, and
# only there.
#
#   tests/jobs/kubernetes/static_chroot.sh build/static/tockwell
#   tests/jobs/kubernetes/static_chroot.sh build/static/tockwell build/static/tockwell-test-roots \
#     build/static/test-roots
#
# Needs root (for chroot), openssl and python3; exits 77 (skipped) without them.
set -eu

binary=${1:?usage: static_chroot.sh PATH-TO-STATIC-TOCKWELL [TEST-ROOTS-TOCKWELL CA-DIR]}
test_roots_binary=${2:-}
test_ca=${3:-}
[ "$(id -u)" -eq 0 ] || { echo "skipped: chroot needs root"; exit 77; }
for tool in openssl python3 chroot timeout; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

chroot_tool=$(command -v chroot)
timeout_tool=$(command -v timeout)

fail() { echo "FAIL: $*" >&2; exit 1; }

if ldd "$binary" >/dev/null 2>&1; then fail "$binary is a dynamic executable"; fi

work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A private CA (the built-in one of the test-roots executable, if given) and a certificate for
# "localhost" signed by it.
if [ -n "$test_ca" ]; then
  cp "$test_ca/ca.key" "$test_ca/ca.pem" "$work/"
else
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tockwell-test-ca \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
fi
openssl req -newkey rsa:2048 -nodes -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

# The ping service on 127.0.0.1: answers 200 with a run ID and logs "METHOD PATH" per request.
cat >"$work/service.py" <<'PY'
import http.server, ssl, sys
work = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        with open(work + "/requests", "a") as log:
            log.write("%s %s\n" % (self.command, self.path))
        body = b'{"run_id":"6f1c2b9e-0c55-4d2a-9f0e-2b7d4c1a8e31"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(work + "/server.pem", work + "/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(work + "/port.new", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(work + "/port.new", work + "/port")
server.serve_forever()
PY
python3 "$work/service.py" "$work" &
server=$!
tries=0
until [ -s "$work/port" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || fail "the ping service did not start"
  sleep 0.1
done
port=$(cat "$work/port")

# The empty root with a CA certificate (the test CA unless named) at the given path inside it, or
# none for an empty path: everything owned by root and read-only for the user that runs the client.
make_root() {
  root=$1
  bundle=$2
  executable=${3:-$binary}
  ca=${4:-$work/ca.pem}
  mkdir -p "$root/etc" "$root/opt/tockwell"
  printf '127.0.0.1 localhost\n' >"$root/etc/hosts"
  install -m 0755 "$executable" "$root/opt/tockwell/tockwell"
  if [ -n "$bundle" ]; then
    mkdir -p "$root$(dirname "$bundle")"
    install -m 0444 "$ca" "$root$bundle"
  fi
  chmod 0444 "$root/etc/hosts"
  chmod 0555 "$root/opt/tockwell" "$root/opt" "$root/etc" "$root"
}

# Runs "tockwell run -- tockwell ARGS" in the root as user and group 65532; prints the exit status.
run_in_root() {
  root=$1
  bundle_env=$2
  shift 2
  : >"$work/requests"
  status=0
  # shellcheck disable=SC2086  # the bundle setting is one word or none
  env -i $bundle_env TOCKWELL_HEARTBEAT_URL="https://localhost:$port/v1/ping/k3y/static" \
    "$timeout_tool" 60 "$chroot_tool" --userspec=65532:65532 "$root" \
    /opt/tockwell/tockwell run -- /opt/tockwell/tockwell "$@" >"$work/out" 2>"$work/err" ||
    status=$?
  echo "$status"
}

expect_requests() {
  code=$1
  grep -q '^GET /v1/ping/k3y/static/start?rid=' "$work/requests" ||
    fail "no start check-in: $(cat "$work/requests")"
  grep -Eq "^(GET|POST) /v1/ping/k3y/static/$code\\?rid=" "$work/requests" ||
    fail "no completion with exit code $code: $(cat "$work/requests")"
}

# 1. The CA bundle where the executable's TLS library looks by default.
default_dir=$(openssl version -d | sed 's/^OPENSSLDIR: "\(.*\)"$/\1/')
make_root "$work/root-default" "$default_dir/cert.pem"
status=$(run_in_root "$work/root-default" "" version)
[ "$status" -eq 0 ] || fail "run exited $status: $(cat "$work/err")"
grep -q '^tockwell ' "$work/out" || fail "the wrapped command's output is missing: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "unexpected diagnostics: $(cat "$work/err")"
expect_requests 0

# 2. The bundle where slim job images keep it, found without any setting; the wrapped command's
#    failure status passes through.
make_root "$work/root-image" "/etc/ssl/certs/ca-certificates.crt"
status=$(run_in_root "$work/root-image" "" no-such-command)
[ "$status" -eq 2 ] || fail "run exited $status, expected the wrapped command's 2: $(cat "$work/err")"
expect_requests 2

# 3. A bundle anywhere else, named by SSL_CERT_FILE.
make_root "$work/root-env" "/trust/test-ca.pem"
status=$(run_in_root "$work/root-env" "SSL_CERT_FILE=/trust/test-ca.pem" version)
[ "$status" -eq 0 ] || fail "run exited $status: $(cat "$work/err")"
expect_requests 0

echo "ok: static client completed monitored runs in an empty root"
[ -n "$test_roots_binary" ] || exit 0

expect_no_trust() {
  status=$1
  [ "$status" -eq 0 ] || fail "run exited $status, expected the wrapped command's 0"
  grep -q '^tockwell: start check-in failed' "$work/err" ||
    fail "the check-ins were trusted: $(cat "$work/requests")"
  [ ! -s "$work/requests" ] || fail "requests went through: $(cat "$work/requests")"
}

# 4. No CA bundle anywhere: the built-in roots serve. The executable's own (Debian's) roots do not
#    trust the test CA, and neither does the other executable's store.
make_root "$work/root-bare" "" "$test_roots_binary"
status=$(run_in_root "$work/root-bare" "" version)
[ "$status" -eq 0 ] || fail "run exited $status: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "unexpected diagnostics with the built-in roots: $(cat "$work/err")"
expect_requests 0
make_root "$work/root-bare-release" ""
expect_no_trust "$(run_in_root "$work/root-bare-release" "" version)"

# 5. A system bundle of another CA: the built-in roots are not added to it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tockwell-other-ca \
  -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null
make_root "$work/root-other" "/etc/ssl/certs/ca-certificates.crt" "$test_roots_binary" \
  "$work/other.pem"
expect_no_trust "$(run_in_root "$work/root-other" "" version)"

# 6. A store the user named, even a missing one, is the only store.
expect_no_trust "$(run_in_root "$work/root-bare" "SSL_CERT_FILE=/trust/missing.pem" version)"
expect_no_trust "$(run_in_root "$work/root-bare" "SSL_CERT_DIR=/trust" version)"

echo "ok: the built-in roots serve where the root holds no CA bundle, and only there"
