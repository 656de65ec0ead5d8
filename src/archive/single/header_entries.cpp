#include "archive/single/header_entries.h"

namespace lumex {

void HeaderEntries::choose(MemberChoice& choice) {
  if (choice.everything()) return;
  taken_.assign(entries_.size(), false);
  for (size_t i = 0; i < entries_.size(); i++) taken_[i] = choice.chooses(entries_[i].name);
}

size_t HeaderEntries::loopEnd() {
  size_t end = entries_.size();
  if (!taken_.empty()) {
    while (end > 0 && !taken_[end - 1]) end--;
    stoppedEarly_ = end < entries_.size();
  }
  return end;
}

}  // namespace lumex
