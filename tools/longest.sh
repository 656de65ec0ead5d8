#!/bin/sh
# Lists the longest functions and the longest files under src/: the places
# to look at first when a part grows past what one reads at once.
#
#   tools/longest.sh [COUNT]      # 10 of each when COUNT is not given
#
# A function's length is its lines from the one that starts its definition
# to its closing brace, as Universal Ctags finds them (lambdas are counted
# inside the function that holds them, not on their own). A file's length
# is its line count. Needs universal-ctags (Debian: universal-ctags).
set -eu
count=${1:-10}
cd "$(dirname "$0")/.."

if ! ctags --version 2>/dev/null | grep -q Universal; then
  echo "longest.sh: needs Universal Ctags (apt-get install universal-ctags)" >&2
  exit 1
fi

echo "Longest functions (lines, where, name):"
find src -name '*.cpp' -o -name '*.h' | sort |
  ctags -L - --languages=C++ --kinds-C++=f --fields=+ne --extras=-F -o - |
  awk -F '\t' '
    $1 !~ /^__anon/ {
      line = 0; end = 0; scope = ""
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) line = substr($i, 6)
        else if ($i ~ /^end:/) end = substr($i, 5)
        else if ($i ~ /^(class|struct):/) { scope = $i; sub(/^[a-z]+:/, "", scope); sub(/^lumex::/, "", scope) }
      }
      if (end > 0) printf "%6d  %s:%d  %s%s\n", end - line + 1, $2, line, scope == "" ? "" : scope "::", $1
    }' |
  sort -k1,1nr -k2,2 | head -n "$count"

echo
echo "Longest files (lines, file):"
find src -name '*.cpp' -o -name '*.h' | sort | xargs wc -l | grep -v ' total$' |
  sort -k1,1nr -k2,2 | head -n "$count" | awk '{ printf "%6d  %s\n", $1, $2 }'
