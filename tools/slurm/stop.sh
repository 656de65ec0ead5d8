#!/usr/bin/env bash
# Stops the one-node cluster that tools/slurm/start.sh started in DIR:
#
#   tools/slurm/stop.sh DIR
#
# Its jobs are cancelled first, then each daemon named by a pid file in DIR
# (slurmd, slurmctld, munged) gets SIGTERM, and SIGKILL if it is still there
# after 10 s. A pid is signalled only while it still runs the program its
# file is for, so a pid the system has since given to another process is
# left alone. Step daemons (slurmstepd) and job processes that outlived
# their node daemon are ended too, found by this cluster's SLURM_CONF in
# their environment. DIR itself (logs, state) is kept; the caller removes
# it.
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

# Processes that carry this cluster's configuration in their environment
# (SLURM_CONF=DIR/slurm.conf): found with one grep over /proc.
with_conf() {
  grep -lzxF "SLURM_CONF=$conf" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

# The step daemons (slurmstepd, forked by slurmd with its environment).
step_pids() {
  local exe pid
  exe=$(readlink -f "$(command -v slurmstepd)") || return 0
  for pid in $(with_conf); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$exe" ] && echo "$pid"
  done
}

# The jobs' own processes: this cluster's SLURM_CONF and a SLURM_JOB_ID,
# which slurmd puts in every job's environment; never this script or a
# process it runs under.
job_pids() {
  local pid up=" $$ " p=$$
  while p=$(awk '/^PPid:/ { print $2 }' "/proc/$p/status" 2>/dev/null) && [ "${p:-0}" -gt 1 ]; do
    up+="$p "
  done
  for pid in $(with_conf); do
    [[ "$up" == *" $pid "* ]] && continue
    grep -qz '^SLURM_JOB_ID=' "/proc/$pid/environ" 2>/dev/null && echo "$pid"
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
# Steps and jobs outlive a slurmd that died or was killed before its jobs
# ended: a step ignores SIGTERM, so it gets SIGKILL at once.
steps=$(step_pids)
[ -z "$steps" ] || kill -KILL $steps 2>/dev/null
end_pids $(job_pids)
end_pids $ctld
end_pids $(running_pid "$dir/munge/munged.pid" munged)
echo "slurm: cluster in $dir stopped"
