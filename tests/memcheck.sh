#!/usr/bin/env bash
# Runs lumex under valgrind's memcheck over every kind of run: create,
# segmented create, extraction of both, -t, -l and -c. Any invalid access,
# use of uninitialised memory or leak of a definitely lost block fails the
# script. Level 1 on small files, with a model cache made for the check
# and warmed outside valgrind, keeps it short.
#
#   tests/memcheck.sh [path/to/lumex]     (default: build/lumex)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumex="$(cd "$(dirname "${1:-$root/build/lumex}")" && pwd)/$(basename "${1:-$root/build/lumex}")"
command -v valgrind >/dev/null 2>&1 || { echo "memcheck: valgrind is not installed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LUMEX_CACHE="$work/cache"
cd "$work"
mkdir src
head -c 24000 "$root/data/to_train_models.dic" > src/a.txt
printf 'the quick brown fox jumps over the lazy dog %d\n' $(seq 1 600) > src/b.txt

# The level-1 model primed once, without valgrind: every run below loads it.
"$lumex" -1 warm.lx src/b.txt > /dev/null 2>&1
rm -f warm.lx

failed=0
# check WHAT DIR COMMAND...: COMMAND run in DIR under memcheck.
check() {
  local what="$1" dir="$2"
  shift 2
  if env -C "$dir" valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
      "$@" > "$work/out" 2> "$work/log"; then
    echo "memcheck: $what: clean"
  else
    echo "memcheck: $what: FAILED (exit $?)"
    cat "$work/log"
    failed=1
  fi
}

check "create" . "$lumex" -1 one.lx src/a.txt src/b.txt
check "segmented create" . "$lumex" -1 -T2 --segment-size=16K seg.lx src/a.txt src/b.txt
check "test" . "$lumex" -t one.lx
check "segmented test" . "$lumex" -t seg.lx
check "list" . "$lumex" -l one.lx
check "segmented list" . "$lumex" -l seg.lx
check "output" . "$lumex" -c one.lx
cmp -s "$work/out" <(cat src/a.txt src/b.txt) || cmp -s "$work/out" <(cat src/b.txt src/a.txt) ||
  { echo "memcheck: output: the bytes differ"; failed=1; }
mkdir x1 x2
check "extract" x1 "$lumex" ../one.lx
check "segmented extract" x2 "$lumex" -T2 ../seg.lx
for x in x1 x2; do
  for f in a.txt b.txt; do
    cmp -s "src/$f" "$x/src/$f" || { echo "memcheck: $x/src/$f differs from the stored file"; failed=1; }
  done
done
exit "$failed"
