#!/bin/bash
# Segments and threads against zpaq on this machine's manual pages
# (tools/make_manpages.sh), or on another text.
#
#   bench/parallel.sh [BUILD_DIR...]            real runs of lumex -T and zpaq
#   bench/parallel.sh --simulate [options]      separate processes over pre-cut pieces
#
# Real runs print, side by side in one table (the format of
# bench/measure.sh), zpaq -m5 on one thread and on every core and each
# lumex build at each level on one thread and on every core: size, create
# and extract wall and CPU seconds, threads busy (CPU / wall), peak memory
# and the ratios to the zpaq row of the same thread count. Every extraction
# is checked byte for byte, and at each level every archive (every build,
# every thread count) must be byte-identical to the first one up to the
# checksum trailer; the exit status is 1 otherwise. BUILD_DIR defaults to
# build; the first build given is the baseline.
#
# Options (environment) of the real runs: INPUT (a file instead of the
# manual pages)  LEVELS="1 4 6"  THREADS="1 0" (0: every core)
# ZPAQ_THREADS="1 0"  CURVE="" (segment sizes in MiB to try at every core
# and the first level, with the first build, e.g. "8 16 32 64")  REPS=1
# (the run of least wall time of that many)  CORE (a CPU for the
# one-thread runs)  CPUS (a taskset list for the others)
# WORK=/tmp/lumex-parallel  ZPAQ=1
#
# --simulate cuts the text into pieces of each segment size as the plan
# does (after the last LF in the last eighth of the size, else at the size),
# makes each piece its own archive in a separate process, and sums the
# sizes: what a segmented archive of that size holds, less its index. Then
# one stream over the whole text, and zpaq -m5 (-t1 and -tJOBS), for the
# same table. Runs under nice, at most JOBS processes at once.
#
# Options (environment) of --simulate: LUMEX=build/lumex
#   WORK=/tmp/lumex-parallel  SIZES="8 16 32 64" (MiB)  LEVELS="4 6"  JOBS=6
#   WHOLE=1  ZPAQ=1
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
WORK=${WORK:-/tmp/lumex-parallel}
ZPAQ=${ZPAQ:-1}
if [ "${1:-}" != "--simulate" ]; then
  LEVELS=${LEVELS:-1 4 6}
  THREADS=${THREADS:-1 0}
  ZPAQ_THREADS=${ZPAQ_THREADS:-1 0}
  CURVE=${CURVE:-}
  reps=${REPS:-1}
  [ $# -ge 1 ] || set -- "$here/build"
  builds=()
  for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
  mkdir -p "$WORK"
  if [ -n "${INPUT:-}" ]; then
    text=$(realpath "$INPUT")
  else
    text=$WORK/man.txt
    [ -s "$text" ] || "$here/tools/make_manpages.sh" "$text"
  fi
  # Each build its own model cache, primed before the timed runs.
  caches=${LUMEX_CACHE:-$WORK/cache}
  one_pin=()
  [ -n "${CORE:-}" ] && one_pin=(taskset -c "$CORE")
  wide_pin=()
  [ -n "${CPUS:-}" ] && wide_pin=(taskset -c "$CPUS")
  pin=("${one_pin[@]}")
  # shellcheck source=bench/measure.sh
  . "$here/bench/measure.sh"
  set +e
  status=0
  # one BUILD LEVEL THREADS LABEL [OPTION...]: a create and an extract in
  # fresh folders (the training file beside the text), checked, and a row.
  one() {
    local b=$1 level=$2 t=$3 label=$4 key=1 n=$3 cw cc cp i
    shift 4
    for i in "${!builds[@]}"; do [ "${builds[$i]}" = "$b" ] && break; done
    export LUMEX_CACHE=$caches/build$i
    mkdir -p "$LUMEX_CACHE" && chmod 700 "$LUMEX_CACHE"
    lumex_prime "$b" "$level" "$here/data/to_train_models.dic"
    [ "$t" = 1 ] || key=all
    [ "$t" = 0 ] && n="0 ($(nproc))"
    pin=("${one_pin[@]}")
    [ "$t" = 1 ] || pin=("${wide_pin[@]}")
    rm -rf "$WORK/run" && mkdir -p "$WORK/run/x"
    cp "$here/data/to_train_models.dic" "$WORK/run/"
    cp "$here/data/to_train_models.dic" "$WORK/run/x/"
    cp "$text" "$WORK/run/man.txt"
    timed_best "$reps" "$WORK/run" "$WORK/run/log" \
      sh -c 'l=$1 t=$2 && shift 2 && rm -f a.lx && exec "$0" -"$l" -T"$t" "$@" a.lx man.txt' "$b/lumex" "$level" "$t" "$@" ||
      { cat "$WORK/run/log" >&2; status=1; }
    cw=$run_wall cc=$run_cpu cp=$run_peak
    mv "$WORK/run/a.lx" "$WORK/run/x/"
    timed_best "$reps" "$WORK/run/x" "$WORK/run/x/log" \
      sh -c 'rm -f man.txt && exec "$0" -T"$1" a.lx' "$b/lumex" "$t" || { cat "$WORK/run/x/log" >&2; status=1; }
    if ! cmp -s "$WORK/run/x/man.txt" "$text"; then
      echo "round trip failed: $label -T$t $*" >&2
      status=1
    fi
    bench_row "$label" "$n" "$key" "$(stat -c %s "$WORK/run/x/a.lx")" "$cw" "$cc" "$cp" "$run_wall" "$run_cpu" "$run_peak"
  }
  bench_header "$text, $(stat -c %s "$text") bytes"
  if [ "$ZPAQ" = 1 ]; then
    zpaq_rows "$text" "$WORK" "$reps" "$ZPAQ_THREADS" || status=1
  fi
  for level in $LEVELS; do
    first=""
    for t in $THREADS; do
      for b in "${builds[@]}"; do
        label="lumex -$level"
        [ ${#builds[@]} -gt 1 ] && label="$label, $b"
        one "$b" "$level" "$t" "$label"
        same_as_first "$WORK/first.lx" "$WORK/run/x/a.lx" "level $level -T$t, $b (against the level's first)"
      done
    done
  done
  first_level=${LEVELS%% *}
  for m in $CURVE; do
    one "${builds[0]}" "$first_level" 0 "lumex -$first_level --segment-size=${m}M" --segment-size=${m}M
  done
  if [ $status = 0 ]; then
    echo
    echo "every extraction restored the text; at each level every archive is identical to the first (up to the checksum trailer)"
  fi
  exit $status
fi
LUMEX=$(realpath "${LUMEX:-$here/build/lumex}")
SIZES=${SIZES:-8 16 32 64}
LEVELS=${LEVELS:-4 6}
JOBS=${JOBS:-6}
WHOLE=${WHOLE:-1}
mkdir -p "$WORK"
text=$WORK/man.txt
[ -s "$text" ] || "$here/tools/make_manpages.sh" "$text"
total=$(stat -c %s "$text")
export LUMEX_CACHE=${LUMEX_CACHE-$WORK/cache}

# Cuts $text into pieces of at most $1 bytes, named piece.NNNN in $2.
cut_pieces() {
  python3 - "$text" "$1" "$2" <<'PY'
import os, sys
path, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(path, 'rb').read()
window = size // 8
pos, n = 0, 0
while pos < len(data):
    end = pos + size
    if end < len(data):
        lf = data.rfind(b'\n', end - window, end)
        if lf >= 0: end = lf + 1
    with open(os.path.join(out, 'piece.%04d' % n), 'wb') as f: f.write(data[pos:end])
    pos, n = end, n + 1
PY
}

row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$@"; }

echo "input: $text, $total bytes; $JOBS processes at once"
# Every piece of every size and level is one job of one pool, so the pool
# stays full; each job's wall time is kept, and the table gives the pieces'
# total (about the CPU a run costs) and the largest (the wall time of a run with
# one core per segment).
jobs=$WORK/jobs.txt; : > "$jobs"
for level in $LEVELS; do
  if [ "$WHOLE" = 1 ]; then
    dir=$WORK/whole$level; rm -rf "$dir"; mkdir -p "$dir"; ln -s "$text" "$dir/man.txt"
    echo "$dir $level man.txt" >> "$jobs"
  fi
  for mib in $SIZES; do
    dir=$WORK/seg$level-$mib; rm -rf "$dir"; mkdir -p "$dir"
    cut_pieces $((mib << 20)) "$dir"
    for p in "$dir"/piece.*; do echo "$dir $level $(basename "$p")" >> "$jobs"; done
  done
done
# The whole-text runs are the longest: they start first.
sort -k1,1 -r "$jobs" | awk '{print ($1 ~ /whole/ ? 0 : 1), $0}' | sort -s -k1,1n | cut -d' ' -f2- |
  xargs -P "$JOBS" -L 1 sh -c 'cd "$0" && /usr/bin/time -f "%e" -o "$2.time" nice -n 10 "'"$LUMEX"'" -$1 "$2.lmx" "$2" > "$2.log"'

sum_of() { awk '{s += $1} END {printf "%.0f", s}' "$@"; }
max_of() { awk '$1 > m {m = $1} END {printf "%.0f", m}' "$@"; }
row "run" "pieces" "bytes" "vs one stream" "s, jobs summed" "s, largest job"
row "---" "---:" "---:" "---:" "---:" "---:"
for level in $LEVELS; do
  whole=
  if [ "$WHOLE" = 1 ]; then
    dir=$WORK/whole$level
    whole=$(stat -c %s "$dir/man.txt.lmx")
    t=$(sum_of "$dir/man.txt.time")
    row "lumex -$level one stream" 1 "$whole" "1.000" "$t" "$t"
  fi
  for mib in $SIZES; do
    dir=$WORK/seg$level-$mib
    sum=$(cat "$dir"/*.lmx | wc -c)
    ratio=-; [ -n "$whole" ] && ratio=$(echo "scale=4; $sum / $whole" | bc)
    row "lumex -$level, $mib MiB segments" "$(ls "$dir"/*.lmx | wc -l)" "$sum" "$ratio" \
        "$(sum_of "$dir"/*.time)" "$(max_of "$dir"/*.time)"
  done
done
if [ "$ZPAQ" = 1 ] && command -v zpaq > /dev/null; then
  for t in 1 "$JOBS"; do
    dir=$WORK/zpaq$t; rm -rf "$dir"; mkdir -p "$dir"
    /usr/bin/time -f "%e %U" -o "$dir/time" nice -n 10 zpaq a "$dir/x.zpaq" "$text" -m5 -t$t > "$dir/run.log" 2>&1
    read -r wall user < "$dir/time"
    row "zpaq -m5 -t$t" - "$(stat -c %s "$dir/x.zpaq")" - "$user" "$wall"
  done
fi
