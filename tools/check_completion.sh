#!/bin/bash
# The bash completion (tools/completion/lumex) against the program built:
# options before the archive, file names for the archive and for a create,
# an existing archive's stored names after it.
#
#   tools/check_completion.sh PROGRAM
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/docs"
ln -s "$program" "$scratch/bin/lumex"
cp "$source_dir/data/to_train_models.dic" "$scratch/"
cd "$scratch"
echo hello > docs/a.txt
ln -s a.txt docs/l
echo "x y" > "b c.txt"
PATH=$scratch/bin:$PATH lumex -0 OUT docs "b c.txt" > /dev/null
source "$source_dir/tools/completion/lumex"
status=0
expect() {  # expect WANTED WORD...: the completions of the last word
  local wanted=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  PATH=$scratch/bin:$PATH _lumex 2>/dev/null
  local got
  got=$(printf '[%s]' "${COMPREPLY[@]}")
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: $*: $got, not $wanted"
    status=1
  fi
}
expect '[--segment-size=][--segment=]' lumex --seg
expect '[--extract-segment=][--extract-join]' lumex --extr
expect '[--threads=]' lumex -6 --thr
expect '[OUT]' lumex -T 4 O
expect '[docs]' lumex -C do
expect '[OUT]' lumex -C docs O
expect '[docs/a.txt][b c.txt][docs/][docs/l]' lumex -l OUT ''
expect '[docs/a.txt][docs/][docs/l]' lumex OUT do
expect '[b c.txt]' lumex OUT b
expect '[docs]' lumex NEW d
expect '[docs]' lumex --append OUT d
expect '[--append][--at=]' lumex --a
expect '[]' lumex -T ''
expect '[]' lumex --memory=1
exit $status
