#!/bin/bash
# How busy the threads are when one segment is slow and the rest quick:
# 512 KB of base64 text made from random bytes (slow to model), then 4 MB
# of very repetitive text (eight quick segments), at -1 -T2 with 512K
# segments. Prints, for each program given, the CPU share GNU time
# measures (200% is two cores all the time), the wall time and the
# archive's checksum (the same for every program and every thread count),
# for create and for extract.
#
#   bench/busy_threads.sh [LUMEX...]   default: build/lumex
#
# Options (environment): WORK=/tmp/lumex-busy  THREADS=2  RUNS=3
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
WORK=${WORK:-/tmp/lumex-busy}
THREADS=${THREADS:-2}
RUNS=${RUNS:-3}
[ $# -gt 0 ] || set -- "$here/build/lumex"
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
mkdir -p "$WORK"
input=$WORK/slow-then-fast.txt
if [ ! -s "$input" ]; then
  head -c 393216 /dev/urandom | base64 -w 76 > "$input.part"
  truncate -s 524288 "$input.part"
  yes 'the quick brown fox jumps over the lazy dog, again and again and again' | head -c 4194304 >> "$input.part" || true
  mv "$input.part" "$input"
fi
# The cache keeps the primed models of one build: each program gets a
# folder of its own, primed by one run first, not shown.
cache() { echo "$WORK/cache-$(realpath "$1" | md5sum | cut -c1-8)"; }
for given in "$@"; do
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  LUMEX_CACHE=$(cache "$given") "$given" -1 -T"$THREADS" --segment-size=512K "$WORK/out/a.lx" "$input" >/dev/null 2>&1
done
# The programs take turns, so that the machine's load falls on each alike.
printf '%-40s %-8s %6s %8s  %s\n' program step cpu wall archive
for run in $(seq "$RUNS"); do
  for given in "$@"; do
    lumex=$(realpath "$given")
    export LUMEX_CACHE
    LUMEX_CACHE=$(cache "$given")
    rm -rf "$WORK/out" && mkdir "$WORK/out"
    c=$(/usr/bin/time -f '%P %e' "$lumex" -1 -T"$THREADS" --segment-size=512K "$WORK/out/a.lx" "$input" 2>&1 >/dev/null | tail -1)
    sum=$(md5sum < "$WORK/out/a.lx" | cut -c1-12)
    x=$(cd "$WORK/out" && /usr/bin/time -f '%P %e' "$lumex" -T"$THREADS" -c a.lx 2>&1 >"$WORK/out/back.txt" | tail -1)
    cmp -s "$WORK/out/back.txt" "$input" || { echo "$given: extraction differs" >&2; exit 1; }
    printf '%-40s %-8s %6s %7ss  %s\n' "$given" create ${c% *} ${c#* } "$sum"
    printf '%-40s %-8s %6s %7ss  %s\n' "$given" extract ${x% *} ${x#* } "$sum"
  done
done
