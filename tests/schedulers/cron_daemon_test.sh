#!/usr/bin/env bash
# Jobs under Debian's real cron daemon, for a throw-away user: two concurrent installs keep both
# crontab lines; at the next minute the job that stayed installed reports start, execution note
# and its exit status, and the one removed before that minute reports nothing; removing the other
# leaves no line.
#
# The daemon runs in the foreground in a private mount namespace with a crontab spool, /run (for
# its pid file), /etc/cron.d and /etc/crontab of its own, so a cron daemon of the machine neither
# runs these jobs nor is disturbed, and the machine's jobs do not run twice. Needs root.
set -euo pipefail
# shellcheck source=tests/schedulers/lib.sh
source "$(dirname "$0")/lib.sh"

require_root "making a user and a mount namespace"
require_tools cron crontab unshare nsenter setpriv useradd userdel timeout
require_root_mount "a private mount namespace for the daemon"
spool=/var/spool/cron/crontabs
[[ -d $spool ]] || skip "$spool is missing"

start_service
user=twcron$$
make_user "$user"
install -m 0755 "${TOCKWELL_BINARY:?}" "$work/tockwell"
install -m 0644 /dev/null "$work/system-crontab"

# shellcheck disable=SC2016  # expanded by the launcher's shell from its arguments
launcher='
  set -e
  mount -t tmpfs -o mode=0755 tockwell-test /run
  mount -t tmpfs -o mode=1730,gid="$(getent group crontab | cut -d: -f3)" tockwell-test "$1"
  mount -t tmpfs -o mode=0755 tockwell-test /etc/cron.d
  mount --bind "$2" /etc/crontab
  exec cron -f'
unshare --mount --propagation private bash -c "$launcher" launcher "$spool" \
  "$work/system-crontab" >"$work/cron.log" 2>&1 &
cron_pid=$!
at_exit "stop_child $cron_pid"

# as_user COMMAND...: runs COMMAND as the user in the daemon's mount namespace.
as_user() {
  in_namespace_of "$cron_pid" setpriv --reuid="$user_uid" --regid="$user_gid" --init-groups \
    env -i HOME="$user_home" PATH=/usr/bin:/bin timeout 60 "$@"
}
job() { as_user "$work/tockwell" job "$@"; }
cron_ready() { in_namespace_of "$cron_pid" test -s /run/crond.pid; }
cron_ready_or_ended() { child_ended "$cron_pid" || cron_ready; }
wait_for 10 cron_ready_or_ended || true
# Cron reports to syslog, so its own output is often empty: the status says how it ended.
output=$(cat "$work/cron.log")
output=${output:-(none; cron reports to syslog)}
if child_ended "$cron_pid"; then
  status=0
  wait "$cron_pid" || status=$?
  fail "cron did not start: the daemon exited with status $status; its output: $output"
fi
cron_ready || fail "cron did not start: no /run/crond.pid within 10 s; its output: $output"

# Cron reads its crontab spool again only when the spool's modification time, in whole seconds,
# differs from that of its last read: a crontab written within the second of the daemon's first
# read, just after its PID file appears, would be missed. Write in a later second.
sleep 2
# The removal must land well before the minute turns, so start early in a minute.
(($(date +%-S) < 45)) || sleep $((61 - $(date +%-S)))

install_job() {
  ping_url "$1" | job install --name "$1" --scheduler cron --schedule '* * * * *' --url-stdin \
    -- "${@:2}" >/dev/null
}
install_job kept /bin/sh -c 'exit 5' &
kept_install=$!
install_job dropped /bin/true &
dropped_install=$!
wait "$kept_install" || fail "install of kept failed"
wait "$dropped_install" || fail "install of dropped failed"
table=$(as_user crontab -l) || fail "crontab -l failed"
for name in kept dropped; do
  grep -qx "\* \* \* \* \* '$user_home/.config/tockwell/jobs/$name/run.sh' # tockwell-job:$name" \
    <<<"$table" || fail "no line for $name after concurrent installs: $table"
done

job remove dropped >/dev/null || fail "job remove dropped failed"
table=$(as_user crontab -l) || fail "crontab -l failed"
[[ $table != *tockwell-job:dropped* ]] || fail "the line of dropped is still there: $table"

# Cron starts both jobs of a minute together: once kept has completed, dropped would have started.
await_completion kept 5 1 75
sleep 2
[[ $(requests dropped) == 0 ]] || fail "the removed job ran: $(cat "$service_log")"

job remove kept >/dev/null || fail "job remove kept failed"
table=$(as_user crontab -l) || fail "crontab -l failed"
[[ $table != *tockwell-job:* ]] || fail "a job line is still in the crontab: $table"
echo "ok: jobs ran under a real cron daemon"
