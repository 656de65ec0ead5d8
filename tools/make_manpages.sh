#!/bin/bash
# Writes the manual-page text of this machine to the path given: every
# regular file under /usr/share/man (symbolic links skipped, so no page
# comes twice), in sorted path order, concatenated; .gz pages decompressed.
# Any user can make the same text, so a benchmark over it can be repeated.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTPUT" >&2
  exit 2
fi
out=$1
root=${MANROOT:-/usr/share/man}
tmp="$out.part"
: > "$tmp"
while IFS= read -r -d '' f; do
  case $f in
    *.gz) zcat -- "$f" >> "$tmp" ;;
    *) cat -- "$f" >> "$tmp" ;;
  esac
done < <(find "$root" -type f -print0 | LC_ALL=C sort -z)
mv -- "$tmp" "$out"
echo "$out: $(wc -c < "$out") bytes" >&2
