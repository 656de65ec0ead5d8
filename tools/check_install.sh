#!/bin/bash
# Installs the library into a scratch prefix (a build of its own, so the
# data directory compiled in is that prefix's), builds examples/ against
# the installed CMake package and runs it; checks the pkg-config file and
# that the installed library calls nothing that prints, exits, reads the
# environment or touches signals.
#
#   tools/check_install.sh [JOBS]        (from anywhere)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-4}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DLUMEX_TESTS=OFF \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE=OFF -DCMAKE_INSTALL_PREFIX="$prefix" > "$scratch/configure.log"
cmake --build "$scratch/build" -j "$jobs" --target lumex_library lumex_dictionaries > "$scratch/build.log"
# The library, header, package and data, without the program.
cmake --install "$scratch/build" --component library > "$scratch/install.log"
for f in include/lumex.h lib/liblumex.a lib/cmake/lumex/lumexConfig.cmake lib/pkgconfig/lumex.pc \
         share/lumex/to_train_models.dic; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
banned=$(nm -u "$prefix/lib/liblumex.a" 2>/dev/null |
  grep -woE 'stdout|stderr|printf|puts|putchar|perror|exit|_exit|getenv|signal|sigaction|atexit' | sort -u || true)
if [ -n "$banned" ]; then
  echo "the installed library uses: $banned"
  exit 1
fi
PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs lumex | grep -q -- "-llumex"
cmake -S "$source_dir/examples" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/example.log"
cmake --build "$scratch/example" > "$scratch/example-build.log"
cd "$scratch"  # no data file here: the example finds the installed ones
env -u LUMEX_DATA "$scratch/example/embed"
