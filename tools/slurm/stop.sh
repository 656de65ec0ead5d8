#!/usr/bin/env bash
# Stops the one-node cluster that tools/slurm/start.sh started in DIR:
#
#   tools/slurm/stop.sh DIR
#
# Its jobs are cancelled first, then each daemon named by a pid file in DIR
# (slurmd, slurmctld, munged) gets SIGTERM, and SIGKILL if it is still there
# after 10 s. A pid is signalled only while it still runs the program its
# file is for, so a pid the system has since given to another process is
# left alone. Job step daemons (slurmstepd) that outlived their node daemon
# are ended too, found by the SLURM_CONF of this cluster in their
# environment. DIR itself (logs, state) is kept; the caller removes it.
# Running it twice, or on a cluster that only half started, is harmless.
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
[ -d "$1" ] || { echo "slurm: no folder $1" >&2; exit 2; }
dir=$(cd "$1" && pwd)
conf="$dir/slurm.conf"

# The pid in FILE when that process still runs PROGRAM, else nothing.
running_pid() {
  local file=$1 program=$2 pid
  [ -s "$file" ] || return 0
  pid=$(tr -dc 0-9 < "$file")
  [ -n "$pid" ] || return 0
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$(command -v "$program")")" ] && echo "$pid"
}

# Sends SIGTERM to the pids given, waits up to 10 s, then SIGKILL.
end_pids() {
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null
  for _ in $(seq 100); do
    local left=0 pid
    for pid in "$@"; do
      kill -0 "$pid" 2>/dev/null && left=1
    done
    [ $left -eq 0 ] && return 0
    sleep 0.1
  done
  echo "slurm: SIGKILL to $* after 10 s" >&2
  kill -KILL "$@" 2>/dev/null
  return 0
}

# slurmstepd processes of this cluster (its configuration in their
# environment, inherited from the slurmd that forked them).
step_pids() {
  local exe pid
  exe=$(readlink -f "$(command -v slurmstepd)") || return 0
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$exe" ] || continue
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "SLURM_CONF=$conf" && echo "$pid"
  done
}

ctld=$(running_pid "$dir/slurmctld.pid" slurmctld)
if [ -n "$ctld" ] && [ -f "$conf" ]; then
  # Cancel what is queued or running and give the steps a moment to end.
  SLURM_CONF=$conf scancel --quiet --user="$(id -un)" 2>/dev/null
  for _ in $(seq 50); do
    [ -z "$(SLURM_CONF=$conf squeue -h -t R,CG,PD -o %i 2>/dev/null)" ] && break
    sleep 0.2
  done
fi

end_pids $(running_pid "$dir/slurmd.pid" slurmd)
end_pids $(step_pids)
end_pids $ctld
end_pids $(running_pid "$dir/munge/munged.pid" munged)
echo "slurm: cluster in $dir stopped"
