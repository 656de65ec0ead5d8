#!/bin/sh
# Runs one libFuzzer target of build-fuzz/ (made by `make fuzz-build`) on its
# corpus: build-fuzz/corpus/TARGET (new inputs go there), the generated
# seeds and the committed regression inputs. Faults are written to
# build-fuzz/artifacts/TARGET/. Further arguments go to libFuzzer, e.g.
#
#   tools/fuzz.sh transform_decoder -max_total_time=600 -jobs=4 -workers=4
#
# -close_fd_mask=3 keeps the targets' messages (decoder and driver lines on
# standard output and error) out of the log; libFuzzer's own report stays.
set -eu
target=$1
shift
cd "$(dirname "$0")/../build-fuzz"
mkdir -p "corpus/$target" "artifacts/$target" "logs/$target"
dirs="corpus/$target seeds/$target"
[ -d "../fuzz/regressions/$target" ] && dirs="$dirs ../fuzz/regressions/$target"
case $target in
  archive_extract_*) maxlen=4096 ;;
  transform_roundtrip) maxlen=16384 ;;
  dictionary) maxlen=16384 ;;
  *) maxlen=4096 ;;
esac
# The whole-archive targets load the primed model from a cache in the build
# folder (the first input of a level primes and saves it).
LUMEX_CACHE=$(pwd)/fuzz-cache
export LUMEX_CACHE
mkdir -p "$LUMEX_CACHE"
cd "logs/$target"
# shellcheck disable=SC2086
exec "../../${target}_fuzz" -max_len=$maxlen -close_fd_mask=3 -timeout=60 -rss_limit_mb=4096 \
  -artifact_prefix="../../artifacts/$target/" "$@" $(for d in $dirs; do echo "../../$d"; done) </dev/null
