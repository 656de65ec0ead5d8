#!/bin/bash
# Speed of the model: compresses and extracts one file at the given levels
# with each lumex build and with zpaq -m5 -t1, and prints per level and
# program the KB/s the program reports, the wall and
# CPU seconds, and the speed relative to zpaq -m5 -t1 measured in the same
# run (zpaq CPU seconds divided by lumex CPU seconds: above 1 means faster
# than zpaq). With several
# build directories the programs run one after the other at each level
# (same conditions), their archives must be byte-identical to the first
# build's up to the checksum trailer (give the build before a change first,
# as the baseline) and every
# extraction must restore the file. The exit status is 1 when an archive
# differs or an extraction does not restore the file.
#
#   bench/model_speed.sh FILE "LEVELS" BUILD_DIR [BUILD_DIR...]
#   bench/model_speed.sh ../shared/corpus/world192.txt "1 4 6" /tmp/baseline-build build
#
# Each BUILD_DIR holds a lumex binary with the dictionaries beside it; the
# training file is data/to_train_models.dic.
#
# Environment: REPS (default 1) runs every program that many times and
# keeps the best time of each; CORE (a CPU number) pins every run to that
# core with taskset; ZPAQ=none leaves zpaq out (no ratio column). zpaq is
# installed with apt-get when it is missing and the user may do so.
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 FILE \"LEVELS\" BUILD_DIR [BUILD_DIR...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=$(basename "$file")
levels=$2
shift 2
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
reps=${REPS:-1}
pin=()
if [ -n "${CORE:-}" ]; then pin=(taskset -c "$CORE"); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# Runs a shell command line in a directory REPS times (under taskset when
# CORE is set); prints "<KB/s> <wall seconds> <CPU seconds>" of the run with
# the least CPU time (user + system; on a loaded machine it varies less than
# the wall time). KB/s as the program printed it, "-" if it did not.
timed() {
  local dir=$1
  shift
  local best="" wall="" rate="" r start end t
  for ((r = 0; r < reps; r++)); do
    start=$(date +%s.%N)
    t=$( (cd "$dir" && TIMEFORMAT='%U %S' && { time "${pin[@]}" bash -c "$1" >out.txt 2>&1; } 2>&1) | tail -1)
    end=$(date +%s.%N)
    t=$(echo "$t" | awk '{print $1 + $2}')
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then
      best=$t
      wall=$(echo "$end - $start" | bc)
      rate=$(grep -o '[0-9.]* KB/sec' "$dir/out.txt" | tail -1 | cut -d' ' -f1)
    fi
  done
  echo "${rate:--} $wall $best"
}

# zpaq -m5 -t1 on the file, once per run (it has no levels of ours).
zc=""
zx=""
zbytes=""
if [ "${ZPAQ:-}" != none ]; then
  if ! command -v zpaq >/dev/null 2>&1; then
    apt-get install -y zpaq >/dev/null 2>&1 || true
  fi
  if command -v zpaq >/dev/null 2>&1; then
    mkdir -p "$work/z" "$work/zx"
    cp "$file" "$work/z/$name"
    # zpaq adds to an existing archive and keeps existing files: every
    # repetition starts without them.
    q=$(printf %q "$name")
    read -r _ zcw zc < <(timed "$work/z" "rm -f a.zpaq && zpaq a a.zpaq $q -m5 -t1")
    zbytes=$(stat -c %s "$work/z/a.zpaq")
    read -r _ zxw zx < <(timed "$work/zx" "rm -f $q && zpaq x ../z/a.zpaq -t1")
    if ! cmp -s "$file" "$work/zx/$name"; then
      echo "zpaq: extraction differs from the input" >&2
      status=1
    fi
  else
    echo "zpaq is not installed: no ratio column" >&2
  fi
fi

ratio() {  # zpaq seconds / lumex seconds, or "-"
  if [ -n "$1" ]; then printf '%.2f' "$(echo "scale=4; $1 / $2" | bc)"; else echo "-"; fi
}

printf '%-6s %-32s %9s %7s %7s %7s %9s %7s %7s %7s %9s\n' level program "c KB/s" "c wall" "c cpu" "c×zpaq" \
  "x KB/s" "x wall" "x cpu" "x×zpaq" bytes
if [ -n "$zc" ]; then
  printf '%-6s %-32s %9s %7.2f %7.2f %7s %9s %7.2f %7.2f %7s %9s\n' - "zpaq -m5 -t1" - "$zcw" "$zc" 1.00 \
    - "$zxw" "$zx" 1.00 "$zbytes"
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
for level in $levels; do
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
    # lumex creates a new archive each time (it does not add to one).
    lumex=$(printf %q "$b/lumex")
    q=$(printf %q "$name")
    read -r crate cwall csec < <(timed "$c" "rm -f archive.lx && $lumex -$level archive.lx $q")
    mv "$c/archive.lx" "$x/"
    # An existing file would be compared, not extracted.
    read -r xrate xwall xsec < <(timed "$x" "rm -f $q && $lumex archive.lx")
    if ! cmp -s "$file" "$x/$name"; then
      echo "level $level, $b: extraction differs from the input" >&2
      status=1
    fi
    bytes=$(stat -c %s "$x/archive.lx")
    printf '%-6s %-32s %9s %7.2f %7.2f %7s %9s %7.2f %7.2f %7s %9s\n' "$level" "$b" "$crate" "$cwall" "$csec" \
      "$(ratio "$zc" "$csec")" "$xrate" "$xwall" "$xsec" "$(ratio "$zx" "$xsec")" "$bytes"
    if [ -z "$first" ]; then
      first=$work/first.lx
      coded_part "$x/archive.lx" > "$first"
    elif ! cmp -s "$first" <(coded_part "$x/archive.lx"); then
      echo "level $level, $b: archive differs from the first program's (the baseline), checksum trailer left out" >&2
      status=1
    fi
  done
done
if [ $status = 0 ] && [ ${#builds[@]} -gt 1 ]; then
  echo "archives identical to the first build's at every level (up to the checksum trailer); every extraction restored the file"
fi
exit $status
