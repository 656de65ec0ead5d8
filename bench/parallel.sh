#!/bin/bash
# Segments against one stream and against zpaq on this machine's manual
# pages (tools/make_manpages.sh).
#
#   bench/parallel.sh [options]              real runs of lumex -T and zpaq
#   bench/parallel.sh --simulate [options]   separate processes over pre-cut pieces
#
# --simulate cuts the text into pieces of each segment size as the plan
# does (after the last LF in the last eighth of the size, else at the size),
# makes each piece its own archive in a separate process, and sums the
# sizes: what a segmented archive of that size holds, less its index. Then
# one stream over the whole text, and zpaq -m5 (-t1 and -tJOBS), for the
# same table. Runs under nice, at most JOBS processes at once.
#
# Options (environment): LUMEX=build/lumex  WORK=/tmp/lumex-parallel
#   SIZES="8 16 32 64" (MiB)  LEVELS="4 6"  JOBS=6  WHOLE=1  ZPAQ=1
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
LUMEX=$(realpath "${LUMEX:-$here/build/lumex}")
WORK=${WORK:-/tmp/lumex-parallel}
SIZES=${SIZES:-8 16 32 64}
LEVELS=${LEVELS:-4 6}
JOBS=${JOBS:-6}
WHOLE=${WHOLE:-1}
ZPAQ=${ZPAQ:-1}
if [ "${1:-}" != "--simulate" ]; then
  # Real runs: lumex -T over the whole text (create, then extract in a
  # fresh folder, checked byte for byte), at each level and thread count,
  # then the segment-size curve at all cores, then zpaq.
  # Options (environment): THREADS="1 4 8 0"  CURVE="8 16 32 64" (MiB; at
  # the first level)  ZPAQ_THREADS="1 8 $(nproc)"
  THREADS=${THREADS:-1 4 8 0}
  CURVE=${CURVE:-8 16 32 64}
  ZPAQ_THREADS=${ZPAQ_THREADS:-1 8 $(nproc)}
  mkdir -p "$WORK"
  text=$WORK/man.txt
  [ -s "$text" ] || "$here/tools/make_manpages.sh" "$text"
  total=$(stat -c %s "$text")
  export LUMEX_CACHE=${LUMEX_CACHE-$WORK/cache}
  mkdir -p -m 700 "$LUMEX_CACHE" 2>/dev/null || true
  wall() { local s=$(date +%s.%N); "$@" > /dev/null 2>"$WORK/err" || { cat "$WORK/err" >&2; return 1; }; echo "$(date +%s.%N) - $s" | bc; }
  one() {  # level, options...: one create and one extract
    local level=$1; shift
    rm -rf "$WORK/run" && mkdir -p "$WORK/run/x" && cd "$WORK/run"
    cp "$text" man.txt
    local c=$(wall "$LUMEX" -$level "$@" a.lx man.txt)
    mv a.lx x/ && cd x
    local e=$(wall "$LUMEX" "$@" a.lx)
    cmp -s man.txt "$text" || { echo "round trip failed: -$level $*" >&2; exit 1; }
    printf '| lumex -%s %s | %s | %.3f | %.0f | %.0f |\n' "$level" "$*" "$(stat -c %s a.lx)" \
      "$(echo "$(stat -c %s a.lx) / $zbytes" | bc -l)" "$c" "$e"
    cd "$WORK"
  }
  zbytes=0
  rows=""
  if [ "$ZPAQ" = 1 ]; then
    command -v zpaq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zpaq >/dev/null
    for t in $ZPAQ_THREADS; do
      rm -rf "$WORK/z" && mkdir -p "$WORK/z" && cd "$WORK/z" && cp "$text" man.txt
      c=$(wall zpaq a z.zpaq man.txt -m5 -t$t); zbytes=$(stat -c %s z.zpaq)
      rm man.txt; e=$(wall zpaq x z.zpaq -t$t)
      rows+=$(printf '| zpaq -m5 -t%s | %s | 1.000 | %.0f | %.0f |' "$t" "$zbytes" "$c" "$e")$'\n'
      cd "$WORK"
    done
  fi
  [ "$zbytes" != 0 ] || zbytes=1
  echo "input: $text, $total bytes, $(nproc) cores"
  echo "| run | bytes | vs zpaq -m5 | create s | extract s |"
  echo "|---|---:|---:|---:|---:|"
  printf '%s' "$rows"
  for level in $LEVELS; do
    for t in $THREADS; do one "$level" -T$t; done
  done
  first=${LEVELS%% *}
  for m in $CURVE; do one "$first" -T0 --segment-size=${m}M; done
  exit 0
fi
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
