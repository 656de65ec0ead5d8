#!/usr/bin/env bash
# Makes an archive on a Slurm cluster: one array task per segment and a join
# that runs when every task has succeeded.
#
#   tools/slurm/lumex-slurm.sh [-LEVEL] [--segment-size=SIZE] [--parts=DIR]
#                              ARCHIVE NAMES...
#
#   tools/slurm/lumex-slurm.sh --rerun DIR K...
#   tools/slurm/lumex-slurm.sh --extract ARCHIVE
#
# Steps: `lumex --plan` writes DIR/plan.txt (the names expanded as a create
# expands them, one `segment ` line per segment); `sbatch --array` runs
# `lumex --segment=K DIR/plan.txt DIR/seg-K.lmx` for every K; a job with
# --dependency=afterok on the array runs `lumex --join DIR/plan.txt ARCHIVE
# DIR/seg-*.lmx` in plan order. The result is the archive that
# `lumex -LEVEL -T N --segment-size=SIZE ARCHIVE NAMES...` writes on one
# machine. The script prints the two job ids and returns; squeue and
# `scontrol show job ID` follow them. A task that fails or is cancelled
# leaves no segment, and the join then never starts (its dependency can no
# longer be met: cancel it). `--rerun DIR K...` submits those tasks again
# and a new join after them; the join checks every segment, so it refuses
# the archive while one is still missing.
#
# The jobs run in the folder the script was started in: the plan names the
# files as they were given, relative to it. That folder, DIR (default
# ARCHIVE.parts, made when missing) and the names must be on a file system
# every node sees, at the same paths. LUMEX names the program (default:
# lumex on PATH); every node must run the same build with the same data
# files (a node with another training file writes a segment the join
# refuses, one without fails with the program's message and no segment).
# Slurm's own SBATCH_* variables (SBATCH_PARTITION, SBATCH_ACCOUNT, ...)
# reach every submission. Each task asks for the memory of its level's model
# plus twice the segment size (its pieces and the archive coded from them)
# and some room.
#
# --extract ARCHIVE extracts a segmented archive into the folder the script
# is started in: an array task per segment runs `lumex --extract-segment=K
# ARCHIVE` there (each writes its pieces into the files' part files), and a
# job after them runs `lumex --extract-join ARCHIVE` (every file checked
# whole, given its mode, time and name; the folders and links made). A
# task that failed is submitted again by hand with `sbatch --array=K`, then
# the final job: it names every file a task did not complete. The logs go
# to ARCHIVE.extract-K.log and ARCHIVE.extract.log beside the archive.
#
# Exit status: 0 once the jobs are submitted, 1 on any failure (nothing
# submitted, or the array cancelled again when the join could not be), 2 for
# a bad command line.
set -euo pipefail

me=$(basename "$0")
usage() {
  echo "usage: $me [-LEVEL] [--segment-size=SIZE] [--parts=DIR] ARCHIVE NAMES..." >&2
  echo "       $me --rerun DIR K..." >&2
  echo "       $me --extract ARCHIVE" >&2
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
if [ "${1:-}" = --extract-task ]; then
  [ $# -eq 3 ] || usage
  exec "$2" --extract-segment="${SLURM_ARRAY_TASK_ID:?not an array task}" "$3"
fi
if [ "${1:-}" = --join ]; then
  [ $# -eq 6 ] || usage
  segments=()
  for ((k = 0; k < $6; k++)); do segments+=("$5/seg-$k.lmx"); done
  exec "$2" --join "$3" "$4" "${segments[@]}"
fi

# ---- on the submitting machine ----

# Submits the array of tasks $1 (such as 0-7 or 3,5) and a join after it,
# from the settings of jobs.env; prints the job ids.
submit_jobs() {
  local array join
  array=$(sbatch --parsable --job-name=lumex-seg --array="$1" --mem="${mem}M" --chdir="$home" \
    --output="$parts/seg-%a.log" "$script" --task "$lumex" "$plan" "$parts")
  array=${array%%;*}
  join=$(sbatch --parsable --job-name=lumex-join --dependency=afterok:"$array" --mem=256M --chdir="$home" \
    --output="$parts/join.log" "$script" --join "$lumex" "$plan" "$archive" "$parts" "$count") || {
    scancel "$array" || true
    echo "$me: the join could not be submitted; array $array cancelled" >&2
    exit 1
  }
  join=${join%%;*}
  echo "segments: job $array (tasks $1 of $count, ${mem}M each), logs $parts/seg-K.log"
  echo "join: job $join (after the segments), writes $archive"
}

script=$(readlink -f "$0")
for tool in sbatch scancel; do
  command -v $tool >/dev/null || { echo "$me: $tool not found: this runs on a Slurm submit host" >&2; exit 1; }
done

if [ "${1:-}" = --extract ]; then
  [ $# -eq 2 ] || usage
  archive=$(readlink -f "$2")
  lumex=$(command -v "${LUMEX:-lumex}") || { echo "$me: no program ${LUMEX:-lumex} (set LUMEX)" >&2; exit 1; }
  lumex=$(readlink -f "$lumex")
  listed=$("$lumex" -l "$archive" | tail -n 1) || { echo "$me: $archive cannot be listed" >&2; exit 1; }
  [[ "$listed" =~ level\ ([0-9]),.*\ in\ ([0-9]+)\ segments, ]] ||
    { echo "$me: $archive is not a segmented archive: extract it with $lumex $archive" >&2; exit 1; }
  level=${BASH_REMATCH[1]}
  count=${BASH_REMATCH[2]}
  model_mb=(8 21 28 42 120 225 450 900 1800 3600)
  mem=$((model_mb[level] + 256))  # the segment, its pieces and some room, for segments up to 64 MiB
  array=$(sbatch --parsable --job-name=lumex-extract --array=0-$((count - 1)) --mem="${mem}M" --chdir="$PWD" \
    --output="$archive.extract-%a.log" "$script" --extract-task "$lumex" "$archive")
  array=${array%%;*}
  final=$(sbatch --parsable --job-name=lumex-extract-join --dependency=afterok:"$array" --mem=256M \
    --chdir="$PWD" --output="$archive.extract.log" --wrap "$(printf '%q --extract-join %q' "$lumex" "$archive")") || {
    scancel "$array" || true
    echo "$me: the final step could not be submitted; array $array cancelled" >&2
    exit 1
  }
  final=${final%%;*}
  echo "segments: job $array (tasks 0-$((count - 1)) of $count, ${mem}M each), logs $archive.extract-K.log"
  echo "join: job $final (after the segments), extracts into $PWD"
  exit 0
fi

if [ "${1:-}" = --rerun ]; then
  [ $# -ge 3 ] || usage
  [ -f "$2/jobs.env" ] || { echo "$me: $2/jobs.env not found: not a folder of this script's jobs" >&2; exit 1; }
  # Read as data, never run: only the keys this script writes.
  while IFS= read -r line; do
    case "$line" in
      lumex=* | plan=* | archive=* | parts=* | count=* | mem=* | home=*) printf -v "${line%%=*}" '%s' "${line#*=}" ;;
    esac
  done < "$2/jobs.env"
  shift 2
  tasks=$(IFS=,; echo "$*")
  [[ "$tasks" =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
  submit_jobs "$tasks"
  exit 0
fi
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

# What --rerun needs to submit tasks and a join again.
for value in "$lumex" "$plan" "$archive" "$parts" "$PWD"; do
  [[ "$value" != *$'\n'* ]] || { echo "$me: a path with a line break cannot be kept for --rerun" >&2; exit 1; }
done
home=$PWD
printf 'lumex=%s\nplan=%s\narchive=%s\nparts=%s\ncount=%s\nmem=%s\nhome=%s\n' \
  "$lumex" "$plan" "$archive" "$parts" "$count" "$mem" "$home" > "$parts/jobs.env"
submit_jobs 0-$((count - 1))


