# shellcheck shell=bash
# Sourced by the scheduler checks: skipping and failing, cleanup at exit, a throw-away user, and the
# loopback demo service with waits on the runs it records.
#
# The caller sets nothing; it gets $work (a scratch directory, 0711 so that a throw-away user can
# reach its home inside) and the functions below. Cleanup steps run in reverse order at exit.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "skipped: $*"
  exit 77
}
require_root() { [[ $(id -u) -eq 0 ]] || skip "$1 needs root"; }
require_tools() {
  local tool
  for tool; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}

# require_root_mount WHAT: skips unless / is a mount point. unshare, buildah and crun make the
# mounts from / down private in the mount namespaces they make, which the kernel refuses when / is
# a plain directory, as in a chroot whose root is not bind-mounted onto itself.
require_root_mount() {
  require_tools mountpoint
  mountpoint -q / || skip "$1 needs / to be a mount point" \
    "(here it is a plain directory: a chroot whose root is not bind-mounted onto itself)"
}

cleanups=()
at_exit() { cleanups+=("$1"); }
run_cleanups() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
}
trap run_cleanups EXIT
trap 'exit 1' INT TERM

work=$(mktemp -d)
chmod 0711 "$work"
at_exit "rm -rf '$work'"

# Waits up to SECONDS for COMMAND to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# in_namespace_of PID COMMAND...: runs COMMAND in the mount namespace of PID, under the root of
# PID. Entering a mount namespace puts a process at that namespace's own root, which lies outside
# the root of a check run in a chroot; the target's root is taken again, and / as the directory.
in_namespace_of() { nsenter -t "$1" -m --root --wdns=/ "${@:2}"; }

# stop_child PID: ends a child of this shell (TERM, then KILL after 30 s) and reaps it.
stop_child() {
  kill "$1" 2>/dev/null || return 0
  wait_for 30 child_ended "$1" || kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# child_ended PID: whether PID is gone or a zombie waiting to be reaped.
child_ended() { [[ $(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null || echo Z) == Z* ]]; }

# make_user NAME: a user with its own group and an empty 0700 home $work/home-NAME; sets user_uid,
# user_gid and user_home. The user and its crontab are deleted at exit.
make_user() {
  local name=$1
  user_home=$work/home-$name
  useradd --no-create-home --home-dir "$user_home" --shell /bin/sh --user-group "$name" ||
    fail "could not make the user $name"
  at_exit "crontab -r -u '$name' 2>/dev/null; userdel '$name'"
  user_uid=$(id -u "$name")
  user_gid=$(id -g "$name")
  install -d -m 0700 -o "$user_uid" -g "$user_gid" "$user_home"
}

# The demo service on a free loopback port, its request log in $service_log; sets service_port.
start_service() {
  local service=${TOCKWELL_DEMO_SERVICE:?the demo service executable}
  service_log=$work/service.log
  "$service" --port-file "$work/port" >"$service_log" &
  local pid=$!
  at_exit "stop_child $pid"
  wait_for 10 test -s "$work/port" || fail "the demo service did not start"
  service_port=$(cat "$work/port")
}

# ping_url SLUG: the loopback ping URL of the monitor SLUG.
ping_url() { echo "http://127.0.0.1:$service_port/v1/ping/k3y/$1"; }

# completions SLUG CODE: the run IDs of the completions of SLUG with exit code CODE, in order.
completions() {
  sed -nE "s#^(GET|POST) /v1/ping/k3y/$1/$2\?rid=([0-9a-f-]{36}) .*#\2#p" "$service_log"
}
# requests SLUG: how many requests reached the monitor SLUG.
requests() { grep -c "^[A-Z]* /v1/ping/k3y/$1[/?]" "$service_log" || true; }

# has_completions SLUG CODE N: whether SLUG has at least N completions with exit code CODE.
has_completions() { (($(completions "$1" "$2" | wc -l) >= $3)); }

# await_completion SLUG CODE N SECONDS: waits for the Nth completion of SLUG with exit code CODE,
# then checks that its run also reported its start and its execution note.
await_completion() {
  local slug=$1 code=$2 n=$3 seconds=$4 rid service_rid
  wait_for "$seconds" has_completions "$slug" "$code" "$n" ||
    fail "no completion /$code number $n for $slug within ${seconds}s; the service saw:
$(cat "$service_log")"
  rid=$(completions "$slug" "$code" | sed -n "${n}p")
  # The service answers the start with a run ID of its own, under which the note is filed.
  local answer='"run_id": "([0-9a-f-]{36})"}'
  service_rid=$(sed -nE "s#^GET /v1/ping/k3y/$slug/start\?rid=$rid .*$answer\$#\1#p" "$service_log")
  [[ -n $service_rid ]] || fail "run $rid of $slug has no start check-in"
  grep -Eq "^POST /v1/ping/k3y/$slug/log\?nid=[0-9a-f-]{36}&rid=$service_rid .*tockwell_execution" \
    "$service_log" || fail "run $rid of $slug has no execution note"
}
