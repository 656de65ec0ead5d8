#!/usr/bin/env bash
# The program's main job on bundled text: create an archive of the project's
# own documents, restore it in another directory, run it again to compare,
# and check every byte.
set -euo pipefail
lumex=$(realpath "${1:-build/lumex}")
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lumex-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/create" "$work/restore"
for d in create restore; do cp "$top/data/to_train_models.dic" "$work/$d/"; done
files=()
for f in "$top"/README.md "$top"/docs/*.md "$top"/src/archive/*.cpp "$top"/src/archive/*/*.cpp "$top"/src/transform/*.cpp; do
  cp "$f" "$work/create/"
  files+=("$(basename "$f")")
done
cd "$work/create"
echo "== create: lumex sample.lx ${#files[@]} files (default level 4)"
"$lumex" sample.lx "${files[@]}"
cd "$work/restore"
echo "== extract in a new directory"
"$lumex" ../create/sample.lx
echo "== run again: every file is compared"
"$lumex" ../create/sample.lx
for f in "${files[@]}"; do cmp "$work/create/$f" "$work/restore/$f"; done
echo "== all ${#files[@]} files restored byte for byte"
