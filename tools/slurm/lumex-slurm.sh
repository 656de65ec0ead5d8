#!/usr/bin/env bash
# Makes an archive on a Slurm cluster: one array task per segment and a join
# that runs when every task has succeeded.
#
#   tools/slurm/lumex-slurm.sh [-LEVEL] [--segment-size=SIZE] [--parts=DIR]
#                              ARCHIVE NAMES...
#
# Steps: `lumex --plan` writes DIR/plan.txt (the names expanded as a create
# expands them, one `segment ` line per segment); `sbatch --array` runs
# `lumex --segment=K DIR/plan.txt DIR/seg-K.lmx` for every K; a job with
# --dependency=afterok on the array runs `lumex --join DIR/plan.txt ARCHIVE
# DIR/seg-*.lmx` in plan order. The result is the archive that
# `lumex -LEVEL -T N --segment-size=SIZE ARCHIVE NAMES...` writes on one
# machine. The script prints the two job ids and returns; squeue and
# `scontrol show job ID` follow them. A task that fails or is cancelled
# leaves no segment, and the join then never starts: resubmit that task
# (sbatch --array=K with the same script) and a new join after it.
#
# DIR (default ARCHIVE.parts, made when missing) and the names must be on a
# file system every node sees, at the same paths. LUMEX names the program
# (default: lumex on PATH); every node must run the same build with the same
# data files. Slurm's own SBATCH_* variables (SBATCH_PARTITION,
# SBATCH_ACCOUNT, ...) reach both submissions. Each task asks for the memory
# of its level's model plus twice the segment size (its pieces and the
# archive coded from them) and some room.
#
# Extraction on the cluster (one task per segment writing its pieces, then a
# final step that verifies whole files and names them) is not drafted here:
# the program has no commands for it yet.
#
# Exit status: 0 once both jobs are submitted, 1 on any failure (nothing
# submitted, or the array cancelled again when the join could not be), 2 for
# a bad command line.
set -euo pipefail

me=$(basename "$0")
usage() {
  echo "usage: $me [-LEVEL] [--segment-size=SIZE] [--parts=DIR] ARCHIVE NAMES..." >&2
  exit 2
}

# ---- inside the jobs (sbatch runs a copy of this script) ----
# --task LUMEX PLAN DIR: segment $SLURM_ARRAY_TASK_ID of the plan.
# --join LUMEX PLAN ARCHIVE DIR COUNT: the archive from all the segments.
if [ "${1:-}" = --task ]; then
  [ $# -eq 4 ] || usage
  k=${SLURM_ARRAY_TASK_ID:?not an array task}
  exec "$2" --segment="$k" "$3" "$4/seg-$k.lmx"
fi
if [ "${1:-}" = --join ]; then
  [ $# -eq 6 ] || usage
  segments=()
  for ((k = 0; k < $6; k++)); do segments+=("$5/seg-$k.lmx"); done
  exec "$2" --join "$3" "$4" "${segments[@]}"
fi

# ---- on the submitting machine ----
level=4
size=""
parts=""
while [ $# -gt 0 ]; do
  case "$1" in
    -[0-9]) level=${1#-} ;;
    --segment-size=?*) size=$1 ;;
    --parts=?*) parts=${1#--parts=} ;;
    --) shift; break ;;
    -*) echo "$me: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 2 ] || usage
archive=$1
shift
[ -n "$parts" ] || parts="$archive.parts"

lumex=${LUMEX:-lumex}
lumex=$(command -v "$lumex") || { echo "$me: no program ${LUMEX:-lumex} (set LUMEX)" >&2; exit 1; }
lumex=$(readlink -f "$lumex")
for tool in sbatch scancel; do
  command -v $tool >/dev/null || { echo "$me: $tool not found: this runs on a Slurm submit host" >&2; exit 1; }
done

# Which of the three commands this build of the program has: a build
# without one says "Bad option --NAME" (run in an empty folder, on names
# that do not exist, so a build that has it writes nothing).
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
missing=()
has() {
  local said
  said=$(cd "$probe" && "$lumex" "$@" 2>&1 >/dev/null </dev/null) || true
  [[ "$said" != *"Bad option ${1%%=*}"* ]]
}
has --plan no-such-name || missing+=(--plan)
has --segment=0 no-such-plan no-such-segment || missing+=(--segment=K)
has --join no-such-plan no-such-archive no-such-segment || missing+=(--join)
if [ ${#missing[@]} -gt 0 ]; then
  echo "$me: $lumex has no ${missing[*]}: the cluster commands (plan, segment, join) are not all in the program yet; nothing is submitted" >&2
  exit 1
fi

mkdir -p "$parts"
parts=$(cd "$parts" && pwd)
[ "${archive#/}" != "$archive" ] || archive="$PWD/$archive"
plan="$parts/plan.txt"
plan_args=("-$level")
[ -z "$size" ] || plan_args+=("$size")
"$lumex" --plan "${plan_args[@]}" -- "$@" > "$plan.tmp" || {
  rm -f "$plan.tmp"
  echo "$me: no plan, nothing is submitted" >&2
  exit 1
}
mv "$plan.tmp" "$plan"
count=$(grep -c '^segment ' "$plan" || true)
[ "$count" -gt 0 ] || { echo "$me: $plan has no segment" >&2; exit 1; }

# Memory per task, in MB: the level's model (as lumex --help gives it),
# twice the segment and 64 MB for the rest.
model_mb=(8 21 28 42 120 225 450 900 1800 3600)
segment_bytes=$(awk '/^segment-size / { print $2; exit }' "$plan")
segment_mb=$(((${segment_bytes:-16777216} + 1048575) / 1048576))
mem=$((model_mb[level] + 2 * segment_mb + 64))

array=$(sbatch --parsable --job-name=lumex-seg --array=0-$((count - 1)) --mem="${mem}M" \
  --chdir="$parts" --output="$parts/seg-%a.log" "$0" --task "$lumex" "$plan" "$parts")
array=${array%%;*}
join=$(sbatch --parsable --job-name=lumex-join --dependency=afterok:"$array" --mem=256M \
  --chdir="$parts" --output="$parts/join.log" "$0" --join "$lumex" "$plan" "$archive" "$parts" "$count") || {
  scancel "$array" || true
  echo "$me: the join could not be submitted; array $array cancelled" >&2
  exit 1
}
join=${join%%;*}
echo "segments: job $array ($count tasks, ${mem}M each), logs $parts/seg-K.log"
echo "join: job $join (after the segments), writes $archive"
