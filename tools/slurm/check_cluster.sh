#!/usr/bin/env bash
# Makes a segmented archive as Slurm jobs on a one-node cluster started for
# the purpose, through tools/slurm/lumex-slurm.sh:
#
#   tools/slurm/check_cluster.sh LUMEX SCRATCH
#
# The script plans a folder of about 2 MB into several segments, submits one
# array task per segment and a join after them. One task is cancelled with
# scancel while it codes: it must leave no segment (nor a temporary one),
# the join must never start, and a join run by hand must refuse the
# archive. That task is submitted again (lumex-slurm.sh --rerun) with a new
# join; the archive must then be byte for byte the one `lumex -T4` writes of
# the folder on one machine. Extracted through the script (a task per
# segment and a final step), it must give back the folder as it is.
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
  for log in "$work"/*.log "$work"/parts/*.log "$cluster"/log/slurmctld.log; do
    [ -s "$log" ] || continue
    echo "--- end of $log"
    tail -n 15 "$log"
  done
  exit 1
}

# The inputs: texts of the project in a folder, with one of 1.5 MB that is
# cut into several segments, a file without a line end, an empty one and a
# link.
cd "$work"
mkdir -p in/docs in/empty
cat "$root/README.md" > in/readme
cat "$root"/docs/*.md > in/docs/all.md
printf 'one line, no newline at the end' > in/docs/short
: > in/docs/nothing
for round in $(seq 2); do
  find "$root/src" -name '*.cpp' -o -name '*.h' | LC_ALL=C sort | xargs cat | sed "s/^/$round: /"
done > sources
head -c 1500000 sources > in/sources
rm sources
ln -s ../readme in/docs/readme-link
options=(-1 --segment-size=256K)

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

# The job ids lumex-slurm.sh printed: "segments: job ID ..." and "join: job ID ...".
ids() { awk '/^segments: job / { print $3 } /^join: job / { print $3 }' "$1"; }

LUMEX="$lumex" "$here/lumex-slurm.sh" "${options[@]}" --parts=parts a.lx in > submitted.log 2>&1 ||
  fail "lumex-slurm.sh: $(cat submitted.log)"
cat submitted.log
read -r array first_join < <(ids submitted.log | paste -sd' ')
count=$(grep -c '^segment ' parts/plan.txt)
[ "$count" -ge 4 ] || fail "the plan has $count segments, not several"
target=$((count / 2))

# Cancel one task while it codes: it writes its segment only at the end.
for _ in $(seq 600); do
  s=$(state "${array}_$target")
  [ "$s" = RUNNING ] && break
  [ "$s" = COMPLETED ] && fail "task $target ended before it could be cancelled"
  sleep 0.05
done
[ "$(state "${array}_$target")" = RUNNING ] || fail "task $target never ran"
scancel "${array}_$target"
echo "cancelled task $target of $count while it ran ($(elapsed))"

tasks=()
for k in $(seq 0 $((count - 1))); do tasks+=("${array}_$k"); done
wait_ended 180 "${tasks[@]}"
for k in $(seq 0 $((count - 1))); do
  want=COMPLETED
  [ "$k" -eq $target ] && want=CANCELLED
  [ "$(state "${array}_$k")" = $want ] || fail "task $k is $(state "${array}_$k"), not $want"
done
leftovers=$(compgen -G "parts/seg-$target.lmx*" || true)
[ -z "$leftovers" ] || fail "the cancelled task left $leftovers"
for _ in $(seq 300); do
  [ "$(reason "$first_join")" = DependencyNeverSatisfied ] && break
  sleep 0.2
done
[ "$(state "$first_join")" = PENDING ] || fail "the join $first_join is $(state "$first_join") after a cancelled task"
[ "$(reason "$first_join")" = DependencyNeverSatisfied ] ||
  fail "the join $first_join waits for $(reason "$first_join"), not DependencyNeverSatisfied"
scancel "$first_join"
# The join run by hand now refuses the archive: a segment is missing.
segments=()
for k in $(seq 0 $((count - 1))); do [ -f "parts/seg-$k.lmx" ] && segments+=("parts/seg-$k.lmx"); done
if "$lumex" --join parts/plan.txt a.lx "${segments[@]}" > refused.log 2>&1; then
  fail "the join made an archive without segment $target"
fi
grep -q "missing" refused.log || fail "the join without segment $target said: $(cat refused.log)"
[ ! -e a.lx ] || fail "the refused join left a.lx"

LUMEX="$lumex" "$here/lumex-slurm.sh" --rerun parts "$target" > resubmitted.log 2>&1 ||
  fail "lumex-slurm.sh --rerun: $(cat resubmitted.log)"
read -r again second_join < <(ids resubmitted.log | paste -sd' ')
echo "resubmitted task $target as $again, join $second_join after it ($(elapsed))"
wait_ended 240 "${again}_$target" "$second_join"
[ "$(state "${again}_$target")" = COMPLETED ] || fail "the resubmitted task is $(state "${again}_$target")"
[ "$(state "$second_join")" = COMPLETED ] || fail "the join $second_join is $(state "$second_join")"

"$lumex" "${options[@]}" -T4 direct.lx in > direct.log 2>&1 || fail "lumex -T4: $(cat direct.log)"
cmp a.lx direct.lx || fail "the archive made by the jobs is not the one -T4 writes"
echo "the archive of $count segments made by the jobs is byte for byte the one -T4 writes ($(elapsed))"

# Extraction through the script: a task per segment, then the final step.
mkdir out
(cd out && LUMEX="$lumex" "$here/lumex-slurm.sh" --extract ../a.lx) > extracting.log 2>&1 ||
  fail "lumex-slurm.sh --extract: $(cat extracting.log)"
read -r extract_array extract_join < <(ids extracting.log | paste -sd' ')
extract_tasks=()
for k in $(seq 0 $((count - 1))); do extract_tasks+=("${extract_array}_$k"); done
wait_ended 240 "${extract_tasks[@]}" "$extract_join"
[ "$(state "$extract_join")" = COMPLETED ] || fail "the extraction's final job is $(state "$extract_join")"
diff -r --no-dereference in out/in || fail "the extracted folder differs from the input"
[ "$(readlink out/in/docs/readme-link)" = ../readme ] || fail "the link was not restored"
[ "$(stat -c %a in/docs)" = "$(stat -c %a out/in/docs)" ] || fail "a folder's mode was not restored"
[ "$(stat -c %Y in/sources)" = "$(stat -c %Y out/in/sources)" ] || fail "a file's time was not restored"
echo "extracted by $count tasks and a final job, the folder is the input again ($(elapsed))"
