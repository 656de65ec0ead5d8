// Extraction of a file stored as a hard link of an earlier stored file:
// when this run wrote that file, the later name is made a link of it.
#pragma once

#include <string>
#include <vector>

#include "archive/format/entry_metadata.h"

namespace lumex {

// Makes name (a stored name, through the confined walk) a hard link of the
// stored name target; 0, or the errno of the failure (EXDEV across file
// systems, for one), when the caller writes a copy instead.
int makeHardLink(const std::string& target, const std::string& name);

// Which stored files this run wrote under their names, so that a later
// hard link of one is linked to it.
class WrittenFiles {
 public:
  void wrote(size_t index) {
    if (index >= written_.size()) written_.resize(index + 1, false);
    written_[index] = true;
  }
  // The number of the earlier written file that a file's metadata names as
  // the one it is a hard link of; false when none (or not written here).
  bool linkTarget(const FileMetadata& m, size_t& target) const {
    if (m.hardLinkOf == 0 || m.hardLinkOf > written_.size() || !written_[m.hardLinkOf - 1]) return false;
    target = m.hardLinkOf - 1;
    return true;
  }

 private:
  std::vector<bool> written_;
};

}  // namespace lumex
