/*
 * Narrows a run to the chosen members: marks which header entries are taken, finds where the loop
 * over them can end, and drops walked folders and links that were not chosen.
 */
#include "archive/single/header_entries.h"

#include <algorithm>

namespace lumex {

void HeaderEntries::choose(MemberChoice& choice) {
  if (choice.everything()) return;
  taken_.assign(entries_.size(), false);
  for (size_t i = 0; i < entries_.size(); i++) taken_[i] = choice.chooses(entries_[i].name);
}

size_t HeaderEntries::loopEnd() {
  size_t end = entries_.size();
  // Of five entries with only 1 and 3 taken, end becomes 4 and stoppedEarly_ true; with none
  // taken, end is 0.
  if (!taken_.empty()) {
    while (end > 0 && !taken_[end - 1]) end--;
    stoppedEarly_ = end < entries_.size();
  }
  return end;
}

void chooseMembers(MemberChoice& choice, HeaderEntries& entries, WalkEntries& walked) {
  if (choice.everything()) return;
  entries.choose(choice);
  const auto outside = [&choice](const auto& entry) { return !choice.chooses(entry.name); };
  walked.folders.erase(std::remove_if(walked.folders.begin(), walked.folders.end(), outside), walked.folders.end());
  walked.links.erase(std::remove_if(walked.links.begin(), walked.links.end(), outside), walked.links.end());
}

}  // namespace lumex
