#!/bin/bash
# Prints every upward edge of the include graph of src/ (a file including a
# header of a higher layer) and fails if there is one. Layers, lowest
# first: common (helpers every layer uses), coding, model, transform,
# archive, cli (the program).
#
#   tools/check_layers.sh            (from the top of the source tree)
set -u
cd "$(dirname "$0")/.." || exit 2
rank() {
  case $1 in
    common) echo 0 ;;
    coding) echo 1 ;;
    model) echo 2 ;;
    transform) echo 3 ;;
    archive) echo 4 ;;
    cli) echo 5 ;;
    *) echo -1 ;;
  esac
}
status=0
while IFS= read -r line; do
  file=${line%%:*}
  header=$(echo "$line" | sed -E 's/.*#include "([^"]+)".*/\1/')
  from=$(echo "$file" | cut -d/ -f2)
  to=${header%%/*}
  [ "$(rank "$to")" -gt "$(rank "$from")" ] || continue
  echo "UPWARD EDGE: $file -> $header"
  status=1
done < <(grep -rHn '#include "' src --include='*.h' --include='*.cpp' | sed -E 's/^([^:]+):[0-9]+:/\1:/')
exit $status
