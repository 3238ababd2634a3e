# shellcheck shell=bash
# Sourced by the scripts that need the loopback demo service.
#
#   start_demo_service BUILD_DIR [SERVICE ARGS...]
#
# makes a scratch directory (demo_work), starts BUILD_DIR/demo_service on a free loopback port with
# its request log in "$demo_work/service.log", waits for it to listen, and sets demo_port. The
# service is stopped and the scratch directory removed when the calling script exits.

demo_work=
# shellcheck disable=SC2034  # read by the scripts that source this one
demo_port=
demo_service_pid=

stop_demo_service() {
  if [[ -n $demo_service_pid ]]; then
    kill "$demo_service_pid" 2>/dev/null || true
    wait "$demo_service_pid" 2>/dev/null || true
  fi
  [[ -z $demo_work ]] || rm -rf "$demo_work"
}

start_demo_service() {
  local build_dir=$1
  shift
  demo_work=$(mktemp -d)
  trap stop_demo_service EXIT
  "$build_dir/demo_service" "$@" --port-file "$demo_work/port" >"$demo_work/service.log" &
  demo_service_pid=$!
  for _ in $(seq 100); do
    [[ -s $demo_work/port ]] && break
    sleep 0.05
  done
  [[ -s $demo_work/port ]] || { echo "the demo service did not start" >&2; exit 1; }
  # shellcheck disable=SC2034
  demo_port=$(cat "$demo_work/port")
}
