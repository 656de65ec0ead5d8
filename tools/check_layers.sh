#!/bin/bash
# Prints every upward edge of the include graph of src/ (a file including a
# header of a higher layer or room) and fails if there is one. Layers,
# lowest first: common, coding, model, transform, archive, cli (the
# program). Inside archive/ the rooms rank too, lowest first: report,
# format, files, priming, segmented, single, then the entry point in
# archive/ itself; a room includes its own headers and those of the rooms
# below it.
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
    archive/report) echo 40 ;;
    archive/format) echo 41 ;;
    archive/files) echo 42 ;;
    archive/priming) echo 43 ;;
    archive/segmented) echo 44 ;;
    archive/single) echo 45 ;;
    archive) echo 46 ;;
    cli) echo 5 ;;
    lumex.h) echo 39 ;;
    *) echo -1 ;;
  esac
}
# The room of a path below src/: its layer, and for archive/ its sub-folder
# (archive itself for a file directly in it).
room() {
  local layer=${1%%/*} rest=${1#*/}
  if [ "$layer" = archive ] && [ "${rest%%/*}" != "$rest" ]; then
    echo "archive/${rest%%/*}"
  else
    echo "$layer"
  fi
}
# A rank of 4x is archive's; cli's 5 stands above all of them.
level() {
  local r
  r=$(rank "$1")
  [ "$r" = 5 ] && r=50
  echo "$r"
}
status=0
while IFS= read -r line; do
  file=${line%%:*}
  header=$(echo "$line" | sed -E 's/.*#include "([^"]+)".*/\1/')
  from=$(room "${file#src/}")
  to=$(room "$header")
  [ "$(level "$to")" -gt "$(level "$from")" ] || continue
  echo "UPWARD EDGE: $file -> $header"
  status=1
done < <(grep -rHn '#include "' src --include='*.h' --include='*.cpp' | sed -E 's/^([^:]+):[0-9]+:/\1:/')
exit $status
