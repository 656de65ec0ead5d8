#!/bin/bash
# Speed of the model: compresses and extracts one file at the given levels
# and prints, per level and program, the KB/s the program reports and the
# wall seconds of each run. With several build directories the programs run
# one after the other at each level (same conditions), their archives must be
# byte-identical and every extraction must restore the file.
#
#   bench/model_speed.sh FILE "LEVELS" BUILD_DIR [BUILD_DIR...]
#   bench/model_speed.sh ../shared/corpus/world192.txt "1 4 6" build /tmp/ref-build
#
# Each BUILD_DIR holds a lumex binary with the dictionaries beside it; the
# training file is data/to_train_models.dic.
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# Runs a command in a directory; prints "<KB/s> <wall seconds>".
timed() {
  local dir=$1
  shift
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$@" >out.txt 2>&1)
  end=$(date +%s.%N)
  local rate
  rate=$(grep -o '[0-9.]* KB/sec' "$dir/out.txt" | tail -1 | cut -d' ' -f1)
  echo "${rate:-?} $(echo "$end - $start" | bc)"
}

printf '%-6s %-40s %12s %9s %12s %9s %10s\n' level program "c KB/s" "c s" "x KB/s" "x s" bytes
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
    read -r crate csec < <(timed "$c" "$b/lumex" "-$level" archive.lx "$name")
    mv "$c/archive.lx" "$x/"
    read -r xrate xsec < <(timed "$x" "$b/lumex" archive.lx)
    if ! cmp -s "$file" "$x/$name"; then
      echo "level $level, $b: extraction differs from the input" >&2
      status=1
    fi
    bytes=$(stat -c %s "$x/archive.lx")
    printf '%-6s %-40s %12s %9.2f %12s %9.2f %10s\n' "$level" "$b" "$crate" "$csec" "$xrate" "$xsec" "$bytes"
    if [ -z "$first" ]; then
      first=$work/first.lx
      cp "$x/archive.lx" "$first"
    elif ! cmp -s "$first" "$x/archive.lx"; then
      echo "level $level, $b: archive differs from the first program's" >&2
      status=1
    fi
  done
done
exit $status
