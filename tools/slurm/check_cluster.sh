#!/usr/bin/env bash
# Runs lumex as Slurm jobs on a one-node cluster started for the purpose:
#
#   tools/slurm/check_cluster.sh LUMEX SCRATCH
#
# A job array codes one file per task (lumex -1 out_K.lx file_K, then
# lumex -t out_K.lx) and a job that depends on the array (afterok) extracts
# every archive. One task is cancelled with scancel while lumex is writing:
# it must leave no archive, not even a temporary one, and the dependent job
# must never start. That task is submitted again with a new dependent job,
# and then every archive must give back its file byte for byte.
#
# The cluster is started with tools/slurm/start.sh in SCRATCH/cluster and
# stopped with stop.sh whatever happens. Slurm and munge are installed with
# tools/install-deps.sh slurm when missing. Exit status 77 (ctest's skip)
# only when the run cannot even try for a reason outside the project: not
# root, or the packages are missing and cannot be installed; the reason is
# printed. A cluster that does not come up is a failure, with its logs.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 LUMEX SCRATCH" >&2; exit 2; }
lumex=$(readlink -f "$1")
# The jobs inherit this: no task reads or writes the user's model cache.
export LUMEX_CACHE=
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
started=$(date +%s.%N)

skip() {
  echo "$0: Skipped"
  echo "$*"
  exit 77
}

elapsed() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f s", b - a }'; }

[ "$(id -u)" -eq 0 ] || skip "the one-node Slurm cluster needs root (slurmd runs the jobs)"
if ! { command -v slurmctld && command -v slurmd && command -v sbatch && command -v munged; } >/dev/null 2>&1; then
  echo "installing Slurm and munge (tools/install-deps.sh slurm)"
  "$root/tools/install-deps.sh" slurm > "${TMPDIR:-/tmp}/lumex-slurm-install.$$.log" 2>&1 || {
    tail -n 5 "${TMPDIR:-/tmp}/lumex-slurm-install.$$.log"
    skip "slurm-wlm and munge are not installed and could not be installed"
  }
  rm -f "${TMPDIR:-/tmp}/lumex-slurm-install.$$.log"
fi
[ -x "$lumex" ] || { echo "no program at $1" >&2; exit 1; }

# A cluster an earlier run left (one killed before it could stop it) goes
# first, with its folder.
[ ! -d "$2/cluster" ] || "$here/stop.sh" "$2/cluster" > /dev/null 2>&1 || true
rm -rf "$2"
mkdir -p "$2"
scratch=$(cd "$2" && pwd)
cluster="$scratch/cluster"
work="$scratch/work"
mkdir -p "$work"

trap '"$here/stop.sh" "$cluster" > /dev/null 2>&1 || true' EXIT
trap 'exit 1' INT TERM HUP
"$here/start.sh" "$cluster" || { echo "FAILED: Slurm did not start (logs above)"; exit 1; }
export SLURM_CONF="$cluster/slurm.conf"
echo "cluster up after $(elapsed)"

fail() {
  echo "FAILED: $*"
  squeue 2>&1 || true
  for log in "$work"/*.log "$cluster"/log/slurmctld.log; do
    [ -s "$log" ] || continue
    echo "--- end of $log"
    tail -n 15 "$log"
  done
  exit 1
}

# The inputs: three texts of the project and one of 1.5 MB, which takes
# lumex over a second to code, so its task can be cancelled while it writes.
cd "$work"
cat "$root/README.md" > file_0
cat "$root"/docs/*.md > file_1
printf 'one line, no newline at the end' > file_2
for round in $(seq 2); do
  find "$root/src" -name '*.cpp' -o -name '*.h' | LC_ALL=C sort | xargs cat | sed "s/^/$round: /"
done > file_3
count=4
target=3

cat > task.sh <<EOF
#!/bin/sh
# One array task: code file K, then verify the archive alone.
k=\$SLURM_ARRAY_TASK_ID
"$lumex" -1 out_\$k.lx file_\$k && "$lumex" -t out_\$k.lx
EOF
cat > extract.sh <<EOF
#!/bin/sh
# After the array: every archive gives back its file.
for k in \$(seq 0 $((count - 1))); do
  "$lumex" -c out_\$k.lx > back_\$k || exit 1
done
echo extracted > extracted
EOF

# The state of job ID (COMPLETED, RUNNING, CANCELLED...), and its reason.
state() { scontrol -o show job "$1" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | cut -d= -f2; }
reason() { scontrol -o show job "$1" 2>/dev/null | grep -o 'Reason=[^ ]*' | cut -d= -f2; }

# Waits until every job named has ended (any state but pending, running,
# configuring or completing), at most LIMIT seconds.
wait_ended() {
  local limit=$1 job s
  shift
  for _ in $(seq $((limit * 5))); do
    local open=0
    for job in "$@"; do
      s=$(state "$job")
      case "$s" in PENDING | RUNNING | CONFIGURING | COMPLETING | "") open=1 ;; esac
    done
    [ $open -eq 0 ] && return 0
    sleep 0.2
  done
  fail "jobs $* not ended after $limit s"
}

submit() { sbatch --parsable --chdir="$work" --mem=100M "$@"; }

array=$(submit --array=0-$((count - 1)) --output="$work/task_%a.log" task.sh)
first_extract=$(submit --dependency=afterok:"$array" --output="$work/extract_1.log" extract.sh)
echo "submitted array $array (tasks 0-$((count - 1))) and job $first_extract after it"

# Cancel the long task once lumex has made its temporary archive.
for _ in $(seq 300); do
  compgen -G "out_$target.lx.tmp-*" > /dev/null && break
  [ "$(state "${array}_$target")" = COMPLETED ] && fail "task $target ended before it could be cancelled"
  sleep 0.1
done
compgen -G "out_$target.lx.tmp-*" > /dev/null || fail "task $target never started writing"
scancel "${array}_$target"
echo "cancelled task $target while lumex wrote $(compgen -G "out_$target.lx.tmp-*") ($(elapsed))"

tasks=()
for k in $(seq 0 $((count - 1))); do tasks+=("${array}_$k"); done
wait_ended 120 "${tasks[@]}"
for k in $(seq 0 $((count - 1))); do
  want=COMPLETED
  [ "$k" -eq $target ] && want=CANCELLED
  [ "$(state "${array}_$k")" = $want ] || fail "task $k is $(state "${array}_$k"), not $want"
done
# The cancelled task left nothing behind, and the dependent job waits for
# a dependency that can no longer be met.
leftovers=$(compgen -G "out_$target.lx*" || true)
[ -z "$leftovers" ] || fail "the cancelled task left $leftovers"
# The controller sees that when it next looks at the queue, within seconds.
for _ in $(seq 300); do
  [ "$(reason "$first_extract")" = DependencyNeverSatisfied ] && break
  sleep 0.2
done
[ "$(state "$first_extract")" = PENDING ] || fail "job $first_extract is $(state "$first_extract") after a cancelled dependency"
[ "$(reason "$first_extract")" = DependencyNeverSatisfied ] ||
  fail "job $first_extract waits for $(reason "$first_extract") after 60 s, not DependencyNeverSatisfied"
scancel "$first_extract"

# Resubmit the cancelled task, and the extraction after all four.
again=$(submit --array=$target --output="$work/task_${target}_again.log" task.sh)
after=afterok:$again
for k in $(seq 0 $((count - 1))); do
  [ "$k" -eq $target ] || after+=":${array}_$k"
done
second_extract=$(submit --dependency="$after" --output="$work/extract_2.log" extract.sh)
echo "resubmitted task $target as $again, job $second_extract after it and the rest ($(elapsed))"
wait_ended 240 "$again" "$second_extract"
[ "$(state "$again")" = COMPLETED ] || fail "the resubmitted task is $(state "$again")"
[ "$(state "$second_extract")" = COMPLETED ] || fail "job $second_extract is $(state "$second_extract")"

[ -f extracted ] || fail "the extraction job wrote no mark"
for k in $(seq 0 $((count - 1))); do
  cmp "file_$k" "back_$k" || fail "out_$k.lx does not give back file_$k"
done
echo "all $count archives verified by their tasks and extracted byte for byte ($(elapsed))"
