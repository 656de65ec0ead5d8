#!/usr/bin/env bash
# The install step of `make install`: installs the build tree BUILD into
# PREFIX (`cmake --install`), then keeps that install's manifest and the
# record of the folders it made in the prefix itself
# (PREFIX/share/lumex/install_manifest.txt and install_folders.txt), with
# only the lines of PREFIX and what is under it, so that
# `make uninstall PREFIX=...` removes that prefix's install and nothing of
# an install into another prefix from the same build tree.
#
#   tools/install.sh BUILD PREFIX     (PREFIX absolute)
#
# With DESTDIR the files are installed and kept under the stage, their
# lines without it, as the manifest's are.
set -euo pipefail
build=$1
prefix=${2%/}
kept=${DESTDIR:-}$prefix/share/lumex
rm -f -- "$build/install_manifest.txt"
cmake --install "$build" --prefix "$prefix"
[ -f "$build/install_manifest.txt" ] || { echo "install: no install manifest in $build/" >&2; exit 1; }
mkdir -p -- "$kept"
under() { awk -v p="$prefix" '$0 == p || substr($0, 1, length(p) + 1) == p "/"' "$@"; }
under "$build/install_manifest.txt" > "$kept/install_manifest.txt"
if [ -f "$build/install_folders.txt" ]; then
  under "$build/install_folders.txt" | sort -u > "$kept/install_folders.txt"
else
  : > "$kept/install_folders.txt"
fi
echo "kept the install manifest in $kept/ (make uninstall PREFIX=$prefix)"
