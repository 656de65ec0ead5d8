#!/bin/bash
# Installs the program into scratch prefixes (a build of its own) and
# uninstalls it with tools/uninstall.sh: every installed file and every
# folder the install made must be gone, and nothing else: a folder that was
# there before (even empty), another program's file, a file the user put in
# an installed folder. Then the same for an install of the library
# component alone and for a staged install (DESTDIR): the place is empty
# again. Without a manifest, the uninstall says so and fails. Then make
# install into two prefixes and make uninstall PREFIX= of each: only that
# prefix's install goes, and a prefix without a kept manifest is refused.
#
#   tools/check_uninstall.sh [JOBS]        (from anywhere)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-4}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build
uninstall=$source_dir/tools/uninstall.sh
fail() { echo "FAIL: $*"; exit 1; }
listing() { (cd "$1" && find . | LC_ALL=C sort); }

prefix=$scratch/prefix
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMEX_TESTS=OFF \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE=OFF -DCMAKE_INSTALL_PREFIX="$prefix" > "$scratch/configure.log"
cmake --build "$build" -j "$jobs" --target lumex lumex_library > "$scratch/build.log"

# A prefix in use: another program's manual page in a folder the install
# shares, and an empty folder that is one of the install's destinations.
mkdir -p "$prefix/share/man/man1" "$prefix/lib/pkgconfig"
echo other > "$prefix/share/man/man1/other.1"
before=$(listing "$prefix")
cmake --install "$build" > "$scratch/install.log"
for f in bin/lumex share/man/man1/lumex.1 share/bash-completion/completions/lumex share/lumex/to_train_models.dic \
         include/lumex.h lib/liblumex.a lib/cmake/lumex/lumexConfig.cmake lib/pkgconfig/lumex.pc; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
"$prefix/bin/lumex" --version > /dev/null || fail "the installed program does not run"
echo mine > "$prefix/share/lumex/notes.txt"  # the user's own file in an installed folder

"$uninstall" "$build" > "$scratch/uninstall.log" 2>&1 || { cat "$scratch/uninstall.log"; fail "uninstall failed"; }
after=$(listing "$prefix")
expected=$(printf '%s\n' "$before" ./share/lumex ./share/lumex/notes.txt | LC_ALL=C sort)
if [ "$after" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$after") || true
  fail "the prefix after uninstall differs from the prefix before plus the user's file"
fi
grep -q "kept $prefix/share/lumex/: it holds other files" "$scratch/uninstall.log" ||
  fail "the kept folder is not reported"

# The manifest is gone with the files: a second run says there is nothing.
if "$uninstall" "$build" > "$scratch/again.log" 2>&1; then fail "a second uninstall succeeded"; fi
grep -q "no install manifest" "$scratch/again.log" || fail "no message without a manifest: $(cat "$scratch/again.log")"

# Into places that do not exist yet: afterwards nothing is left.
for install in full library destdir; do
  place=$scratch/$install
  stage=
  case $install in
    full) cmake --install "$build" --prefix "$place/usr" > /dev/null ;;
    library) cmake --install "$build" --prefix "$place/usr" --component library > /dev/null ;;
    destdir)
      stage=$place
      DESTDIR=$stage cmake --install "$build" > /dev/null
      # The manifest names the files without the stage: an uninstall
      # without it finds none of them, says so and keeps the manifest.
      if "$uninstall" "$build" > "$scratch/unstaged.log" 2>&1; then fail "uninstall without DESTDIR succeeded"; fi
      grep -q "give the same DESTDIR" "$scratch/unstaged.log" || fail "no DESTDIR hint: $(cat "$scratch/unstaged.log")"
      ;;
  esac
  [ -n "$(find "$place" -type f)" ] || fail "$install: nothing installed"
  DESTDIR=$stage "$uninstall" "$build" > "$scratch/$install.log" 2>&1 ||
    { cat "$scratch/$install.log"; fail "$install: uninstall failed"; }
  [ ! -e "$place" ] || { listing "$place"; fail "$install: left behind after uninstall"; }
done
# make install into two prefixes from the one build tree (its install
# step, tools/install.sh), then make uninstall PREFIX=: each removes its
# own prefix's install, from the manifest kept there, and never the other
# one's. A prefix installed without that manifest is refused, untouched.
o2=$scratch/o2
o3=$scratch/o3
o4=$scratch/o4
for p in "$o2" "$o3"; do
  "$source_dir/tools/install.sh" "$build" "$p" > "$scratch/make-install.log" ||
    { cat "$scratch/make-install.log"; fail "install into $p failed"; }
done
cmake --install "$build" --prefix "$o4" > /dev/null
o3before=$(listing "$o3")
o4before=$(listing "$o4")
muninstall() { make -s --no-print-directory -C "$source_dir" uninstall PREFIX="$1" BUILD="$build"; }
muninstall "$o2" > "$scratch/o2.log" 2>&1 || { cat "$scratch/o2.log"; fail "make uninstall PREFIX=o2 failed"; }
[ ! -e "$o2" ] || { listing "$o2"; fail "o2: left behind after make uninstall"; }
[ "$(listing "$o3")" = "$o3before" ] || fail "make uninstall PREFIX=o2 changed o3"
if muninstall "$o4" > "$scratch/o4.log" 2>&1; then fail "make uninstall without a kept manifest succeeded"; fi
grep -q "no install manifest in $o4/share/lumex/" "$scratch/o4.log" || fail "o4: no message: $(cat "$scratch/o4.log")"
[ "$(listing "$o4")" = "$o4before" ] || fail "a refused uninstall changed o4"
[ "$(listing "$o3")" = "$o3before" ] || fail "a refused uninstall changed o3"
muninstall "$o3" > "$scratch/o3.log" 2>&1 || { cat "$scratch/o3.log"; fail "make uninstall PREFIX=o3 failed"; }
[ ! -e "$o3" ] || { listing "$o3"; fail "o3: left behind after make uninstall"; }
[ -x "$o4/bin/lumex" ] || fail "o4 lost its program"
echo "install and uninstall: every file and created folder removed, nothing else"
