// The header's file lines of a single-stream archive in order, as the
// writer wrote them or the reader read them once: every later step goes
// by them. With members chosen, which of them the run takes; and the one
// the loop over them has reached.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "archive/files/name_patterns.h"
#include "archive/files/names_to_store.h"
#include "archive/format/archive_header.h"

namespace lumex {

class HeaderEntries {
 public:
  void clear() { entries_.clear(); }
  void add(HeaderEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<HeaderEntry>& all() const { return entries_; }
  size_t size() const { return entries_.size(); }
  const HeaderEntry& operator[](size_t i) const { return entries_[i]; }

  // Takes only the entries choice chooses (without this call: all).
  void choose(MemberChoice& choice);
  bool taken(size_t i) const { return taken_.empty() || taken_[i]; }
  bool allTaken() const { return taken_.empty(); }

  // The loop's end: after the last entry taken. stoppedEarly() tells that
  // entries follow it.
  size_t loopEnd();
  bool stoppedEarly() const { return stoppedEarly_; }
  // The entry the loop is at (the count of those it went past).
  size_t current() const { return current_; }
  void advance() { current_++; }

 private:
  std::vector<HeaderEntry> entries_;
  std::vector<bool> taken_;  // empty: every entry is taken
  bool stoppedEarly_ = false;
  size_t current_ = 0;
};

// The members the names after the archive choose (choice made of them):
// the entries taken, and the folders and links of the metadata outside
// them dropped.
void chooseMembers(MemberChoice& choice, HeaderEntries& entries, WalkEntries& walked);

}  // namespace lumex
