#!/usr/bin/env bash
# Removes what an install put in place: every file its manifests list, then
# the folders that install created, deepest first, each only once it is
# empty. A folder that existed before the install, or that holds anything
# else now, stays.
#
#   tools/uninstall.sh --prefix PREFIX   (`make uninstall PREFIX=...`): the
#       install `make install` made in PREFIX, from the manifest it kept
#       there (PREFIX/share/lumex/install_manifest.txt and
#       install_folders.txt). Only paths inside PREFIX are removed; without
#       that manifest nothing is.
#   tools/uninstall.sh [BUILD]           (default: build; the CMake target
#       `uninstall`): what the last installs from the build tree BUILD
#       wrote, from its manifests (install_manifest.txt, and
#       install_manifest_COMPONENT.txt for an install of one component) and
#       the folders that install created (install_folders.txt, written by
#       the install itself).
#
# The manifests list the files without DESTDIR: for a staged install give
# the same DESTDIR to the uninstall (DESTDIR=/tmp/stage make uninstall).
#
# Exit status 0 when everything listed is gone, 1 when there is no manifest
# or something could not be removed (the manifests are then kept, so the
# same command can be run again, for instance with sudo).
set -uo pipefail
root=${DESTDIR:-}
manifests=()
inside=""  # with --prefix: the prefix every removed path must be in
if [ "${1:-}" = --prefix ]; then
  [ -n "${2:-}" ] || { echo "uninstall: --prefix needs a folder" >&2; exit 1; }
  inside=$(realpath -ms -- "$2")
  kept=$inside/share/lumex
  record=$root$kept/install_folders.txt
  [ -f "$root$kept/install_manifest.txt" ] && manifests+=("$root$kept/install_manifest.txt")
  if [ ${#manifests[@]} -eq 0 ]; then
    echo "uninstall: no install manifest in $root$kept/ (install_manifest.txt): nothing was installed" \
         "into $inside${root:+ under DESTDIR $root} by make install, or it was uninstalled already;" \
         "nothing is removed" >&2
    exit 1
  fi
  where="in $root$kept/"
else
  build=${1:-build}
  for m in "$build"/install_manifest.txt "$build"/install_manifest_*.txt; do
    [ -f "$m" ] && manifests+=("$m")
  done
  if [ ${#manifests[@]} -eq 0 ]; then
    echo "uninstall: no install manifest in $build/ (install_manifest.txt): nothing was installed" \
         "from this build tree, or it was uninstalled already" >&2
    exit 1
  fi
  record=$build/install_folders.txt
  where="in $build/"
fi
status=0
found=0

# True for a path inside the prefix given (always without --prefix).
allowed() { [ -z "$inside" ] || [ "$1" = "$inside" ] || [ "${1#"$inside"/}" != "$1" ]; }

# The files, each once (a full install and a component install list the
# same files twice).
while IFS= read -r path; do
  [ -n "$path" ] || continue
  if ! allowed "$path"; then
    echo "uninstall: kept $path: it is not in $inside" >&2
    status=1
    continue
  fi
  path=$root$path
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    echo "uninstall: kept $path: it is a folder now" >&2
  elif [ -e "$path" ] || [ -L "$path" ]; then
    found=1
    if rm -f -- "$path"; then
      echo "removed $path"
    else
      status=1
    fi
  else
    echo "already gone: $path"
  fi
done < <(cat -- "${manifests[@]}" | sort -u)
if [ $found -eq 0 ]; then
  echo "uninstall: none of the installed files is there${root:+ under DESTDIR $root}; if they were" \
       "installed with DESTDIR, give the same DESTDIR; the manifest is kept $where" >&2
  exit 1
fi

# The folders, longest path first, so that a folder comes before the one
# holding it. Without a record (an install made before the record was
# kept), only the project's own folders (named lumex) count as created.
folders=$(
  [ -f "$record" ] && cat -- "$record"
  [ -f "$record" ] || cat -- "${manifests[@]}" | while IFS= read -r path; do
    dir=$(dirname -- "$path")
    [ "$(basename -- "$dir")" = lumex ] && echo "$dir"
  done
)
# A manifest kept in the prefix goes before its folder is looked at.
if [ -n "$inside" ] && [ $status -eq 0 ]; then
  rm -f -- "${manifests[@]}" "$record"
fi
printf '%s\n' "$folders" | while IFS= read -r dir; do
  [ -n "$dir" ] && allowed "$dir" && echo "$dir"
done | sort -u | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
while IFS= read -r dir; do
  dir=$root$dir
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  if [ -n "$(ls -A -- "$dir")" ]; then
    echo "kept $dir/: it holds other files"
  elif rmdir -- "$dir"; then
    echo "removed $dir/"
  else
    exit 1
  fi
done || status=1

if [ $status -eq 0 ]; then
  [ -n "$inside" ] || rm -f -- "${manifests[@]}" "$record"
else
  echo "uninstall: not everything could be removed; the manifest is kept $where" >&2
fi
exit $status
