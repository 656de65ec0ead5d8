#!/bin/bash
# Round trip of text files through the word transform at the given levels:
# every file must be restored byte for byte, and every non-empty text file
# must be stored transformed (its line says "(text)", not "skipping").
#
#   bench/transform_roundtrip.sh BUILD_DIR LEVELS [FILE...]
#   bench/transform_roundtrip.sh build "0 1 4"        the shared corpus
#
# BUILD_DIR holds the lumex binary with the dictionaries beside it; the
# training file is data/to_train_models.dic.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
levels=$2
shift 2
files=("$@")
if [ ${#files[@]} -eq 0 ]; then files=("$here"/../shared/corpus/*.txt); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for level in $levels; do
  rm -rf "$work/c" "$work/x"
  mkdir -p "$work/c" "$work/x"
  cp "$here/data/to_train_models.dic" "$work/c/"
  cp "$here/data/to_train_models.dic" "$work/x/"
  names=()
  for f in "${files[@]}"; do
    cp "$f" "$work/c/"
    names+=("$(basename "$f")")
  done
  start=$(date +%s.%N)
  (cd "$work/c" && "$build/lumex" -"$level" ARC "${names[@]}" > out.txt) || { echo "level $level: compress failed"; status=1; continue; }
  mid=$(date +%s.%N)
  cp "$work/c/ARC" "$work/x/"
  (cd "$work/x" && "$build/lumex" ARC > out.txt) || { echo "level $level: extract failed"; status=1; continue; }
  end=$(date +%s.%N)
  lines=$(tr '\b' ' ' < "$work/c/out.txt" | sed 's/  */ /g')
  for n in "${names[@]}"; do
    line=$(printf '%s\n' "$lines" | grep -F "	$n: " | head -1)
    size=$(stat -c %s "$work/c/$n")
    if ! cmp -s "$work/c/$n" "$work/x/$n"; then
      echo "level $level: $n NOT RESTORED"; status=1
    elif [ "$size" -gt 0 ] && ! printf '%s' "$line" | grep -q "(text)"; then
      echo "level $level: $n stored untransformed: $line"; status=1
    else
      echo "level $level: $n restored, $(printf '%s' "$line" | grep -o -- '-> [0-9]* (text)' || echo 'plain')"
    fi
  done
  printf 'level %s: archive %s bytes, compress %.1f s, extract %.1f s\n' "$level" \
    "$(stat -c %s "$work/c/ARC")" "$(echo "$mid - $start" | bc)" "$(echo "$end - $mid" | bc)"
done
exit $status
