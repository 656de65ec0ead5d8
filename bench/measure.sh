# shellcheck shell=bash
# Sourced by model_speed.sh and parallel.sh: one way to time a run and one
# table format for both.
#
# timed_run DIR LOG CMD [ARG...] runs the command in DIR under GNU time -v,
# its output to LOG, and sets run_wall (seconds), run_cpu (user + system
# seconds) and run_peak (maximum resident set size, KiB); the status is the
# command's. The caller's array `pin` (a taskset prefix, or empty) comes
# first.
#
# coded_part ARCHIVE writes the archive without its checksum trailer;
# same_as_first checks that every build and thread count wrote the same.
#
# lumex_prime BUILD_DIR LEVEL TRAINING_FILE: has the build make its primed
# model of the level once, untimed, on a few bytes, so that it is in the
# cache (LUMEX_CACHE) before the timed runs. The cache holds one model per
# level, of one build: give each build its own LUMEX_CACHE.
#
# Table: bench_header prints the lines above the rows (machine, input) and
# the column heads; bench_row prints one row from the figures of a create
# and an extract, with ratios against the zpaq row of the same thread count
# (zpaq_bytes[t], zpaq_cwall[t], zpaq_xwall[t], set by the caller; t is 1
# for one thread, all for every core).

if [ ! -x /usr/bin/time ] || ! /usr/bin/time -v true > /dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time > /dev/null 2>&1 || true
fi
if ! /usr/bin/time -v true > /dev/null 2>&1; then
  echo "GNU time (the time package) is needed: apt-get install time" >&2
  exit 2
fi

# The coded part of an archive: the file without its checksum trailer (a
# build from before the trailer writes none), so such builds compare too.
coded_part() {
  local size magic r
  size=$(stat -c %s "$1")
  magic=$(tail -c 8 "$1")
  if [ "$size" -ge 24 ] && [ "$magic" = lumexsum ]; then
    r=$(tail -c 20 "$1" | head -c 4 | od -An -tu1 | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
    head -c $((size - 24 - r)) "$1"
  else
    cat "$1"
  fi
}

# same_as_first FIRST ARCHIVE WHAT: keeps the archive's coded part in FIRST
# when FIRST is empty (sets first=FIRST), else compares with it; a mismatch
# is said with WHAT and sets status=1.
same_as_first() {
  if [ -z "$first" ]; then
    first=$1
    coded_part "$2" > "$first"
  elif ! cmp -s "$first" <(coded_part "$2"); then
    echo "$3: archive differs from the first one, checksum trailer left out" >&2
    status=1
  fi
}

declare -A zpaq_bytes zpaq_cwall zpaq_xwall

timed_run() {
  local dir=$1 log=$2 status
  shift 2
  local tf
  tf=$(mktemp)
  (cd "$dir" && /usr/bin/time -v -o "$tf" "${pin[@]}" "$@" > "$log" 2>&1)
  status=$?
  # "Elapsed (wall clock) time (h:mm:ss or m:ss): 1:02.34"
  run_wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$tf")
  run_cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.2f", u + s}' "$tf")
  run_peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tf")
  rm -f "$tf"
  return $status
}

# timed_best REPS DIR LOG CMD...: the run of least wall time of REPS; the
# command must make the same output each time.
timed_best() {
  local reps=$1 r best_wall="" best_cpu="" best_peak="" status=0
  shift
  for ((r = 0; r < reps; r++)); do
    timed_run "$@" || status=1
    if [ -z "$best_wall" ] || [ "$(echo "$run_wall < $best_wall" | bc)" = 1 ]; then
      best_wall=$run_wall best_cpu=$run_cpu best_peak=$run_peak
    fi
  done
  run_wall=$best_wall run_cpu=$best_cpu run_peak=$best_peak
  return $status
}

lumex_prime() {
  local dir
  dir=$(mktemp -d)
  cp "$3" "$dir/"
  printf 'A few words to prime the model with.\n' > "$dir/prime.txt"
  (cd "$dir" && "$1/lumex" -"$2" -T1 prime.lx prime.txt > /dev/null 2>&1)
  rm -rf "$dir"
}

bench_header() {  # INPUT_DESCRIPTION
  local cpu
  cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
  echo "input: $1"
  echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "| run | threads | bytes | size ×zpaq | create s | create CPU s | create busy | extract s | extract CPU s | extract busy | peak MiB | create ×zpaq | extract ×zpaq |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
}

# a / b to 3 places, or "-" when b is empty or 0.
bench_ratio() {
  if [ -n "${2:-}" ] && [ "$(echo "$2 > 0" | bc)" = 1 ]; then printf '%.3f' "$(echo "scale=6; $1 / $2" | bc)"; else echo "-"; fi
}

# bench_row NAME THREADS T BYTES CWALL CCPU CPEAK XWALL XCPU XPEAK: T is the
# zpaq row to compare with (1 or all). Busy: CPU seconds / wall seconds, the
# threads kept busy on average.
bench_row() {
  local name=$1 threads=$2 t=$3 bytes=$4 cw=$5 cc=$6 cp=$7 xw=$8 xc=$9 xp=${10}
  local peak=$cp
  [ "$xp" -gt "$peak" ] && peak=$xp
  printf '| %s | %s | %s | %s | %.2f | %.2f | %s | %.2f | %.2f | %s | %.0f | %s | %s |\n' "$name" "$threads" "$bytes" \
    "$(bench_ratio "$bytes" "${zpaq_bytes[$t]:-}")" "$cw" "$cc" "$(bench_ratio "$cc" "$cw")" "$xw" "$xc" \
    "$(bench_ratio "$xc" "$xw")" "$(echo "$peak / 1024" | bc -l)" "$(bench_ratio "$cw" "${zpaq_cwall[$t]:-}")" \
    "$(bench_ratio "$xw" "${zpaq_xwall[$t]:-}")"
}

# zpaq_rows FILE WORKDIR REPS "THREADS...": zpaq -m5 creates and extracts
# FILE with -tN for each N (0: every core) and prints a row each; sets the
# zpaq_* figures. zpaq is installed with apt-get when missing and the user
# may do so. Returns 1 when an extraction does not restore the file.
zpaq_rows() {
  local file=$1 work=$2 reps=$3 threads=$4 name t n key status=0 cw cc cp
  name=$(basename "$file")
  if ! command -v zpaq > /dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zpaq > /dev/null 2>&1 || true
  fi
  if ! command -v zpaq > /dev/null 2>&1; then
    echo "zpaq is not installed: no zpaq rows" >&2
    return 0
  fi
  for t in $threads; do
    n=$t key=1
    if [ "$t" = 0 ]; then n=$(nproc) key=all; fi
    local saved=("${pin[@]}")
    [ "$t" = 1 ] || pin=("${wide_pin[@]}")
    rm -rf "$work/z" "$work/zx" && mkdir -p "$work/z" "$work/zx" && cp "$file" "$work/z/$name"
    # zpaq adds to an existing archive: every repetition starts without it.
    timed_best "$reps" "$work/z" "$work/z/log" sh -c 'rm -f a.zpaq && exec zpaq a a.zpaq "$0" -m5 -t"$1"' "$name" "$n"
    cw=$run_wall cc=$run_cpu cp=$run_peak
    timed_best "$reps" "$work/zx" "$work/zx/log" sh -c 'rm -f "$0" && exec zpaq x ../z/a.zpaq -t"$1"' "$name" "$n"
    pin=("${saved[@]}")
    if ! cmp -s "$file" "$work/zx/$name"; then
      echo "zpaq -t$n: extraction differs from the input" >&2
      status=1
    fi
    zpaq_bytes[$key]=$(stat -c %s "$work/z/a.zpaq")
    zpaq_cwall[$key]=$cw
    zpaq_xwall[$key]=$run_wall
    bench_row "zpaq -m5" "$n" "$key" "${zpaq_bytes[$key]}" "$cw" "$cc" "$cp" "$run_wall" "$run_cpu" "$run_peak"
  done
  return $status
}
