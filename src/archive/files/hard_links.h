// The hard links among the files a run stores: names of one file (same
// device and inode, more than one link) after the first one stored.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <utility>

namespace lumex {

class HardLinkFinder {
 public:
  // Notes the stored file number `index` with its stat; returns 0 for the
  // first name of a file, or 1 + the number of the earlier stored file this
  // one is another name of.
  uint32_t note(const struct stat& st, uint32_t index) {
    if (!S_ISREG(st.st_mode) || st.st_nlink < 2) return 0;
    const auto found = first_.emplace(std::make_pair(st.st_dev, st.st_ino), index);
    return found.second ? 0 : found.first->second + 1;
  }

 private:
  std::map<std::pair<dev_t, ino_t>, uint32_t> first_;
};

}  // namespace lumex
