// Which stored entries a reader of a grown archive restores: the archive
// as it was after a given addition (the index cut to it), and of the files,
// folders and links stored more than once under one name, the newest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/segment_index.h"

namespace lumex {

// Cuts the index to the archive as it was after addition `at` (1: the
// create; 0: the last, leaving it whole). False with the message in why
// when the archive has fewer additions.
bool indexAsOf(const std::string& archive, SegmentIndex& index, uint32_t at, std::string& why);

// Per file of the index: true for the newest file of its name, the one a
// reader restores; the folders and links of the index are cut to the
// newest of each name the same way.
std::vector<bool> restoredVersions(SegmentIndex& index);

}  // namespace lumex
