#!/bin/bash
# Installs the library into a scratch prefix that is not the one the build
# was configured for (`cmake --install --prefix DIR`, as a packager or a
# user without root does), then builds examples/ against what was installed
# there, once through the CMake package and once through pkg-config alone
# (no --static), and runs each from an empty folder: each must find the
# installed data. Checks that the package, the pkg-config file and the
# program give the header's version, and that the installed library calls
# nothing that prints, exits, reads the environment or touches signals.
#
#   tools/check_install.sh [JOBS]        (from anywhere)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-4}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
# Configured for a prefix that does not exist, installed into another.
cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DLUMEX_TESTS=OFF \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE=OFF -DCMAKE_INSTALL_PREFIX="$scratch/configured" > "$scratch/configure.log"
cmake --build "$scratch/build" -j "$jobs" --target lumex_library lumex_dictionaries > "$scratch/build.log"
# The library, header, package and data, without the program.
cmake --install "$scratch/build" --component library --prefix "$prefix" > "$scratch/install.log"
for f in include/lumex.h lib/liblumex.a lib/cmake/lumex/lumexConfig.cmake lib/cmake/lumex/lumexConfigVersion.cmake \
         lib/pkgconfig/lumex.pc share/lumex/to_train_models.dic; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
banned=$(nm -u "$prefix/lib/liblumex.a" 2>/dev/null |
  grep -woE 'stdout|stderr|printf|puts|putchar|perror|exit|_exit|getenv|signal|sigaction|atexit' | sort -u || true)
if [ -n "$banned" ]; then
  echo "the installed library uses: $banned"
  exit 1
fi
# The version, written once in the header, as the package and the
# pkg-config file give it.
version=$(sed -nE 's/^#define LUMEX_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)$/\2/p' "$source_dir/src/lumex.h" | paste -sd.)
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion lumex)" = "$version" ] ||
  { echo "pkg-config gives version $(pkg-config --modversion lumex), the header $version"; exit 1; }
grep -q "PACKAGE_VERSION \"$version\"" "$prefix/lib/cmake/lumex/lumexConfigVersion.cmake" ||
  { echo "the CMake package is not of version $version"; exit 1; }
[ "$(pkg-config --variable=datadir lumex)" -ef "$prefix/share/lumex" ] ||
  { echo "pkg-config's datadir is $(pkg-config --variable=datadir lumex), not $prefix/share/lumex"; exit 1; }

cmake -S "$source_dir/examples" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/example.log"
cmake --build "$scratch/example" > "$scratch/example-build.log"
# pkg-config alone links the example as it is; the data folder comes from
# its datadir variable.
datadir=$(pkg-config --variable=datadir lumex)
${CXX:-c++} -std=c++17 -O1 -o "$scratch/embed-pc" "$source_dir/examples/embed.cpp" \
  -DLUMEX_PACKAGE_DATA_DIR="\"$datadir\"" $(pkg-config --cflags --libs lumex) > "$scratch/embed-pc.log" 2>&1 ||
  { cat "$scratch/embed-pc.log"; echo "pkg-config --cflags --libs lumex does not link the example"; exit 1; }

mkdir "$scratch/empty"
cd "$scratch/empty"  # no data file here: the examples find the installed ones
for example in "$scratch/example/embed" "$scratch/embed-pc"; do
  env -u LUMEX_DATA "$example" || { echo "$example failed"; exit 1; }
done
[ -z "$(ls -A)" ] || { echo "the examples left files in the working folder: $(ls -A)"; exit 1; }
