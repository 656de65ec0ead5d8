// The one check of free space before an extraction writes anything: the
// files of the archive that do not exist yet (those that do are compared,
// or replaced through a copy that takes their room back) must fit, each
// and together, into the free space of the extraction folder's file
// system. The single-stream and the segmented reader both ask it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumex {

struct FileToWrite {
  std::string name;  // the stored name, below the working directory
  uint64_t size = 0;
};

// The message refusing an extraction of files from archive into a file
// system with freeBytes free; "" when they fit.
std::string freeSpaceShortfall(const std::string& archive, const std::vector<FileToWrite>& files,
                               uint64_t freeBytes);

// The free bytes of the working directory's file system; false when the
// system does not say.
bool freeSpaceHere(uint64_t& freeBytes);

}  // namespace lumex
