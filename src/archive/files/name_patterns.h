// Shell patterns over stored names: the names a create leaves out
// (--exclude) and the members a read picks (a name with '*', '?' or '[').
#pragma once

#include <string>
#include <vector>

namespace lumex {

// True when name has a character that makes it a pattern: '*', '?' or '['.
bool isPattern(const std::string& name);

// True when one of patterns matches name (trailing '/' aside) as a whole,
// or matches any of its final components ("*.log" and "d/b.log" both
// match "t/d/b.log", ".git" matches "t/.git"); a match of a folder's name
// covers everything below it. Wildcards match '/' too.
bool excludedBy(const std::vector<std::string>& patterns, const std::string& name);

// The members a read takes (the names after an existing archive's): a
// stored name is chosen when a name is it, or a folder above it, or a
// pattern (isPattern) matches it whole. With no names every member is
// chosen. Remembers which names chose something.
class MemberChoice {
 public:
  MemberChoice() = default;
  explicit MemberChoice(const std::vector<std::string>& names);
  bool everything() const { return names_.empty(); }
  bool chooses(const std::string& stored);
  // The names that chose nothing so far, as given.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> given_;
  std::vector<std::string> names_;  // without trailing '/' nor leading "./"
  std::vector<bool> used_;
};

}  // namespace lumex
