// The files that take the bytes decoded for each stored file of a segmented
// archive: the file itself, and every file the index stores as a reference
// to it (the same bytes under another name, restored as a file of its own).
// A reader hands each decoded piece to all of them, so that the bytes are
// decoded once however many files have them; a reference taken alone still
// gets them, and the file it refers to is then decoded for it only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/format/segment_index.h"

namespace lumex {

class FileCopies {
 public:
  // chosen(f): whether file f is taken (extracted, tested, compared).
  FileCopies(const SegmentIndex& index, const std::function<bool(uint32_t)>& chosen) : takers_(index.files.size()) {
    for (uint32_t f = 0; f < index.files.size(); f++) {
      if (chosen(f)) takers_[storedCopyOf(index, f)].push_back(f);
    }
  }

  // The chosen files that take file f's decoded bytes, in index order (f
  // itself first when it is one of them); empty for a file stored as a
  // reference and for one nobody takes.
  const std::vector<uint32_t>& of(uint32_t f) const { return f < takers_.size() ? takers_[f] : none_; }

 private:
  std::vector<std::vector<uint32_t>> takers_;
  std::vector<uint32_t> none_;
};

}  // namespace lumex
