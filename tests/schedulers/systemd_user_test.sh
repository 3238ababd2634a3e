#!/usr/bin/env bash
# Jobs under a real systemd user manager, run by a throw-away user: install with --url-stdin,
# list-timers, a started service and a timer that fires on its own each report start, execution
# note and completion; a failing job reports its exit code; a reinstall changes schedule and URL;
# job status and job list; job remove leaves no unit, wants link or timer behind.
#
# The manager runs in a private mount namespace with a tmpfs over /run/systemd (so that it sees
# /run/systemd/system and finds a manager configuration of its own, while the machine's /run stays
# untouched) and starts in a cgroup that the user owns. Needs root.
set -euo pipefail
# shellcheck source=tests/schedulers/lib.sh
source "$(dirname "$0")/lib.sh"

require_root "making a user and a mount namespace"
require_tools unshare nsenter setpriv useradd userdel systemctl timeout
require_root_mount "a private mount namespace for the manager"
manager=/lib/systemd/systemd
[[ -x $manager ]] || skip "$manager is not installed"

# The cgroup the manager starts in: one directory in each hierarchy that systemd uses (the unified
# one alone, or on a hybrid layout also the named systemd one).
cgroups=()
if [[ $(stat -fc %T /sys/fs/cgroup) == cgroup2fs ]]; then
  cgroups=(/sys/fs/cgroup)
elif [[ $(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null) == cgroup2fs &&
  -d /sys/fs/cgroup/systemd ]]; then
  cgroups=(/sys/fs/cgroup/unified /sys/fs/cgroup/systemd)
else
  skip "no cgroup2 hierarchy for a user manager"
fi
[[ -w ${cgroups[0]} ]] || skip "${cgroups[0]} is not writable"

start_service
user=twsd$$
make_user "$user"
install -m 0755 "${TOCKWELL_BINARY:?}" "$work/tockwell"
runtime=$work/runtime-$user
install -d -m 0700 -o "$user_uid" -g "$user_gid" "$runtime"

cgroup_name=tockwell-test-$$
for hierarchy in "${cgroups[@]}"; do
  mkdir "$hierarchy/$cgroup_name"
  chown -R "$user_uid:$user_gid" "$hierarchy/$cgroup_name"
  # Removed once the manager and everything it started have ended (deepest first).
  at_exit "find '$hierarchy/$cgroup_name' -depth -type d -exec rmdir {} +"
done

# The manager: the launcher moves itself into the cgroup, then becomes the manager (one PID all
# along, so that it is stopped by that PID). Timers fire within a second of their time here.
# shellcheck disable=SC2016  # expanded by the launcher's shell from its arguments
launcher='
  set -e
  cgroup_procs=$1 uid=$2 gid=$3 home=$4 runtime=$5 user=$6 manager=$7
  mount -t tmpfs -o mode=0755 tockwell-test /run/systemd
  mkdir /run/systemd/system /run/systemd/user.conf.d
  printf "[Manager]\nDefaultTimerAccuracySec=1s\n" >/run/systemd/user.conf.d/accuracy.conf
  for procs in $cgroup_procs; do echo $$ >"$procs"; done
  exec setpriv --reuid="$uid" --regid="$gid" --init-groups \
    env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" USER="$user" PATH=/usr/bin:/bin \
    "$manager" --user'
cgroup_procs=$(printf "%s/$cgroup_name/cgroup.procs " "${cgroups[@]}")
unshare --mount --propagation private bash -c "$launcher" launcher "$cgroup_procs" \
  "$user_uid" "$user_gid" "$user_home" "$runtime" "$user" "$manager" >"$work/manager.log" 2>&1 &
manager_pid=$!
at_exit "stop_child $manager_pid"

# as_user COMMAND...: runs COMMAND as the user in the manager's mount namespace.
as_user() {
  in_namespace_of "$manager_pid" setpriv --reuid="$user_uid" --regid="$user_gid" --init-groups \
    env -i HOME="$user_home" XDG_RUNTIME_DIR="$runtime" USER="$user" PATH=/usr/bin:/bin \
    timeout 60 "$@"
}
user_ctl() { as_user systemctl --user "$@"; }
job() { as_user "$work/tockwell" job "$@"; }

manager_up() { [[ $(user_ctl is-system-running 2>/dev/null) =~ ^(running|degraded)$ ]]; }
wait_for 30 manager_up || fail "the user manager did not start: $(cat "$work/manager.log")"

units=$user_home/.config/systemd/user
out=$(ping_url probe | job install --name probe --scheduler systemd \
  --schedule '*-*-* 02:00:00' --url-stdin -- /bin/echo probing) ||
  fail "install failed: $out"
[[ $out == "Installed probe as a systemd job. Run 'tockwell job list' to inspect it." ]] ||
  fail "install said: $out"
timers=$(user_ctl list-timers --all) || fail "list-timers failed"
[[ $timers == *tockwell-probe.timer* ]] || fail "list-timers does not show the timer: $timers"
! grep -rq k3y "$units" || fail "the ping URL is in a unit file"

# Started by hand: the oneshot service returns once the run has completed.
user_ctl start tockwell-probe.service || fail "the service failed"
await_completion probe 0 1 10

# A job that fails reports its exit code; its service fails with it.
ping_url failing | job install --name failing --scheduler systemd \
  --schedule '*-*-* 02:00:00' --url-stdin -- /bin/sh -c 'exit 3' >/dev/null ||
  fail "install of the failing job failed"
! user_ctl start tockwell-failing.service 2>/dev/null || fail "the failing service succeeded"
await_completion failing 3 1 10

# Reinstalled with a schedule that fires every five seconds and a new URL: the timer starts the
# service on its own, and the run reports to the new URL only.
probe_requests=$(requests probe)
ping_url probe-moved | job install --name probe --scheduler systemd \
  --schedule '*:*:0/5' --url-stdin -- /bin/echo probing >/dev/null || fail "reinstall failed"
grep -qx 'OnCalendar=\*:\*:0/5' "$units/tockwell-probe.timer" || fail "the schedule did not change"
await_completion probe-moved 0 1 20
[[ $(requests probe) == "$probe_requests" ]] || fail "a run still reported to the old URL"

out=$(job status probe) || fail "job status failed: $out"
[[ $out == "probe: systemd user timer enabled and active; calendar *:*:0/5" ]] ||
  fail "job status said: $out"
out=$(job list) || fail "job list failed: $out"
listed=$'failing\tsystemd\t*-*-* 02:00:00\t/bin/sh -c exit 3\n'
listed+=$'probe\tsystemd\t*:*:0/5\t/bin/echo probing'
[[ $out == "$listed" ]] || fail "job list said: $out"

for name in probe failing; do
  job remove "$name" >/dev/null || fail "job remove $name failed"
done
leftovers=$(find "$units" -name 'tockwell-*')
[[ -z $leftovers ]] || fail "job remove left behind: $leftovers"
timers=$(user_ctl list-timers --all) || fail "list-timers failed"
[[ $timers != *tockwell-* ]] || fail "a timer is still loaded: $timers"
# (A failed service stays listed as failed until reset, as for any unit; list-unit-files fails
# when nothing matches.)
known=$(user_ctl list-units --all 'tockwell-*.timer'; user_ctl list-unit-files 'tockwell-*' || true)
[[ $known != *tockwell-* ]] || fail "a unit is still known: $known"
out=$(job list) || fail "job list failed after removal: $out"
[[ -z $out ]] || fail "job list after removal said: $out"
echo "ok: jobs ran under a real systemd user manager"
