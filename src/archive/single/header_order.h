// The header's order of the files to store, as every create finds it.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "archive/files/names_to_store.h"
#include "transform/word_transform.h"

namespace lumex {

// Opens a file to store for its examination; null with problem (or errno)
// set, as openToStore.
using StoredFileOpener = std::function<FILE*(const NameToStore& name, const char*& problem)>;

// Examines every file with the one transform (whose choice for a file
// depends on the files examined before it) and orders them by a key built
// from the examination: files of the same kind and dictionaries end up next
// to each other, equal keys in the order given. With measure, each name's
// seen is the fstat of the descriptor it is examined through (the size its
// header line gets, and what it must still be when it is coded). A file
// that cannot be opened, measured or read is reported, left out, and sets
// failed.
std::vector<NameToStore> orderForHeader(Transform& transform, const std::vector<NameToStore>& names,
                                        const StoredFileOpener& open, bool measure, bool& failed);

// Every name to be stored goes through the check extraction makes, in the
// order extraction makes it (files, then the walk's folders, then its
// links), so that no archive is made that cannot be extracted whole; a name
// two different files would be stored under is refused as well (one file
// given twice is stored twice, and extraction finds the second identical).
// False after the message of the first name refused ("NAME: cannot be
// stored: WHY; " and after).
bool allNamesExtractable(const std::vector<NameToStore>& names, const WalkEntries& walked, const char* after);

}  // namespace lumex
