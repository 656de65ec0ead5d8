#!/bin/bash
# Speed of the model, side by side in one run: one file compressed and
# extracted by each lumex build at each level, on one thread and on every
# core, and by zpaq -m5 on one thread and on every core. One table (the
# format of bench/measure.sh): size, create and extract wall and CPU
# seconds, threads busy (CPU / wall), peak memory, and the ratios to the
# zpaq row of the same thread count.
#
#   bench/model_speed.sh FILE "LEVELS" BUILD_DIR [BUILD_DIR...]
#   bench/model_speed.sh ../shared/corpus/world192.txt "1 4 6" /work/baseline/build build
#   bench/model_speed.sh --smoke BUILD_DIR [BUILD_DIR...]
#
# The first build is the baseline: every other build's archives must be
# byte-identical to its archives up to the checksum trailer, and every
# extraction must restore the file; the exit status is 1 otherwise. Each
# BUILD_DIR holds a lumex binary with the dictionaries beside it; the
# training file is data/to_train_models.dic. --smoke: levels 1 and 4 on
# the first 16 KB of data/to_train_models.dic, one thread, no zpaq.
#
# Environment: REPS (default 1) keeps the run of least wall time of that
# many; CORE (a CPU number) pins the one-thread runs to it with taskset;
# CPUS (a taskset list) pins the every-core runs; THREADS (default "1 0":
# one thread and every core); ZPAQ=none leaves zpaq out. Each build has
# its own model cache (a folder of LUMEX_CACHE, default of this run), where
# it makes its primed model of each level before the timed runs.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
  [ $# -ge 1 ] || set -- "$here/build"
  set -- /dev/null "1 4" "$@"
  THREADS=1 ZPAQ=none
fi
if [ $# -lt 3 ]; then
  echo "usage: $0 FILE \"LEVELS\" BUILD_DIR [BUILD_DIR...] | $0 --smoke [BUILD_DIR...]" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $smoke = 1 ]; then
  head -c 16384 "$here/data/to_train_models.dic" > "$work/smoke.txt"
  file=$work/smoke.txt
else
  file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fi
name=$(basename "$file")
levels=$2
shift 2
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
reps=${REPS:-1}
threads=${THREADS:-1 0}
one_pin=()
[ -n "${CORE:-}" ] && one_pin=(taskset -c "$CORE")
wide_pin=()
[ -n "${CPUS:-}" ] && wide_pin=(taskset -c "$CPUS")
pin=("${one_pin[@]}")
caches=${LUMEX_CACHE:-$work/cache}
# shellcheck source=bench/measure.sh
. "$here/bench/measure.sh"
status=0

bench_header "$file, $(stat -c %s "$file") bytes"
if [ "${ZPAQ:-}" != none ]; then
  zpaq_rows "$file" "$work" "$reps" "$threads" || status=1
fi

for level in $levels; do
  for t in $threads; do
    key=1
    [ "$t" = 1 ] || key=all
    pin=("${one_pin[@]}")
    [ "$t" = 1 ] || pin=("${wide_pin[@]}")
    first=""
    for i in "${!builds[@]}"; do
      b=${builds[$i]}
      c=$work/c$i
      x=$work/x$i
      rm -rf "$c" "$x"
      mkdir -p "$c" "$x"
      cp "$here/data/to_train_models.dic" "$c/"
      cp "$here/data/to_train_models.dic" "$x/"
      cp "$file" "$c/$name"
      export LUMEX_CACHE=$caches/build$i
      mkdir -p "$LUMEX_CACHE" && chmod 700 "$LUMEX_CACHE"
      lumex_prime "$b" "$level" "$here/data/to_train_models.dic"
      # lumex makes a new archive each time (it does not add to one).
      cmd=(sh -c 'rm -f archive.lx && exec "$0" -"$1" -T"$2" archive.lx "$3"' "$b/lumex" "$level" "$t" "$name")
      timed_best "$reps" "$c" "$c/log" "${cmd[@]}" || { echo "level $level, $b: create failed" >&2; status=1; }
      cw=$run_wall cc=$run_cpu cp=$run_peak
      mv "$c/archive.lx" "$x/"
      # An existing file would be compared, not extracted.
      timed_best "$reps" "$x" "$x/log" sh -c 'rm -f "$2" && exec "$0" -T"$1" archive.lx' "$b/lumex" "$t" "$name" ||
        { echo "level $level, $b: extract failed" >&2; status=1; }
      if ! cmp -s "$file" "$x/$name"; then
        echo "level $level -T$t, $b: extraction differs from the input" >&2
        status=1
      fi
      n=$t
      [ "$t" = 0 ] && n="0 ($(nproc))"
      label="lumex -$level"
      [ ${#builds[@]} -gt 1 ] && label="$label, $b"
      bench_row "$label" "$n" "$key" "$(stat -c %s "$x/archive.lx")" "$cw" "$cc" "$cp" "$run_wall" "$run_cpu" "$run_peak"
      same_as_first "$work/first.lx" "$x/archive.lx" "level $level -T$t, $b (against the first build, the baseline)"
    done
  done
done
if [ $status = 0 ] && [ ${#builds[@]} -gt 1 ]; then
  echo
  echo "archives identical to the first build's at every level (up to the checksum trailer); every extraction restored the file"
fi
exit $status
