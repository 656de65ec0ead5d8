#!/bin/bash
# One small member out of a tree of about 20 MB in many segments, against
# the whole extraction: the wall seconds and peak memory of each, side by
# side, each checked byte for byte. Builds the tree from the corpus
# (pieces of about 100 KB in two folders, plus one 19-byte file).
#
#   bench/one_member.sh
#
# Options (environment): LUMEX=build/lumex  WORK=/tmp/lumex-one-member
#   CORPUS=../shared/corpus  LEVEL=1  THREADS=4  SEGMENT=1M  REPS=3 (best of)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
LUMEX=$(realpath "${LUMEX:-$here/build/lumex}")
WORK=${WORK:-/tmp/lumex-one-member}
CORPUS=$(realpath "${CORPUS:-$here/../shared/corpus}")
LEVEL=${LEVEL:-1}
THREADS=${THREADS:-4}
SEGMENT=${SEGMENT:-1M}
REPS=${REPS:-3}
export LUMEX_CACHE=${LUMEX_CACHE-$WORK/cache}
mkdir -p -m 700 "$WORK" "$LUMEX_CACHE"
cd "$WORK"
if [ ! -s tree.lx ]; then
  rm -rf src && mkdir -p src/a src/b src/docs
  for f in "$CORPUS"/*.txt; do split -b 110000 -d -a 3 "$f" "src/a/$(basename "$f" .txt)-"; done
  cat "$CORPUS"/*.txt | split -b 95000 -d -a 3 - src/b/m
  echo "nineteen bytes ok." > src/docs/a.txt
  "$LUMEX" -q -$LEVEL -T$THREADS --segment-size=$SEGMENT tree.lx src
fi
files=$(find src -type f | wc -l)
bytes=$(du -sb src | cut -f1)
segments=$("$LUMEX" -l tree.lx | tail -1 | sed 's/.* in \([0-9]*\) segments.*/\1/')
# Best wall seconds of REPS runs and the peak RSS of that run, in a fresh
# folder each time: "SECONDS KIB".
best() {
  local best="" kib=""
  for _ in $(seq "$REPS"); do
    rm -rf out && mkdir out && cd out
    /usr/bin/time -f "%e %M" -o ../time "$LUMEX" -q "$@" ../tree.lx >/dev/null 2>../err ${MEMBER:-} ||
      { cat ../err >&2; exit 1; }
    cd ..
    read -r s k < time
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc)" = 1 ]; then best=$s kib=$k; fi
  done
  echo "$best $kib"
}
read -r whole wholeKib <<< "$(MEMBER= best)"
diff -r out/src src >/dev/null || { echo "the whole extraction differs" >&2; exit 1; }
read -r one oneKib <<< "$(MEMBER=src/docs/a.txt best)"
cmp -s out/src/docs/a.txt src/docs/a.txt || { echo "the member differs" >&2; exit 1; }
[ "$(find out -type f | wc -l)" = 1 ] || { echo "more than the member was extracted" >&2; exit 1; }
echo "tree: $files files, $bytes bytes, $segments segments (-$LEVEL -T$THREADS --segment-size=$SEGMENT)"
echo
echo "| extraction | seconds | peak MiB |"
echo "|---|---|---|"
printf '| whole tree | %.2f | %.0f |\n' "$whole" "$(echo "$wholeKib / 1024" | bc -l)"
printf '| src/docs/a.txt | %.2f | %.0f |\n' "$one" "$(echo "$oneKib / 1024" | bc -l)"
printf '| ratio | %.3f | |\n' "$(echo "$one / $whole" | bc -l)"
