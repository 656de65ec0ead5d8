// Owners at extraction: given back only when the run is root, as tar does,
// by name when the name exists on this system, else by the stored id.
#pragma once

#include <sys/types.h>

#include "archive/format/entry_metadata.h"

namespace lumex {

// True when this run gives entries their stored owners (it is root).
bool restoresOwners();

// The ids on this system of a stored owner and group: those of its names
// where this system knows them, else the stored ids.
void localIdsOf(const EntryOwner& owner, uid_t& uid, gid_t& gid);

// Gives an open file its stored owner when the run restores owners and
// the owner is known; true when done or nothing to do, else false with
// errno set.
bool restoreOwner(int fd, const EntryOwner& owner);
// The same for an entry of a folder, not following a link (lchown).
bool restoreOwnerAt(int dir, const char* leaf, const EntryOwner& owner);

}  // namespace lumex
