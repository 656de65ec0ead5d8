/*
 * Matches stored names against given names and shell patterns through fnmatch, whose
 * FNM_LEADING_DIR lets a match on a folder cover what lies below it. Exclusion tries a pattern
 * from the start of each component, while MemberChoice tries it from the start of the name only.
 * It records matches in used_, so unmatched is meaningful once chooses has seen the members.
 */
#include "archive/files/name_patterns.h"

#include <fnmatch.h>

namespace lumex {

bool isPattern(const std::string& name) { return name.find_first_of("*?[") != std::string::npos; }

bool excludedBy(const std::vector<std::string>& patterns, const std::string& name) {
  if (patterns.empty()) return false;
  std::string plain = name;
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  for (const std::string& pattern : patterns) {
    // The whole name, then the part after each '/': its final components.
    for (size_t from = 0;;) {
      if (fnmatch(pattern.c_str(), plain.c_str() + from, FNM_LEADING_DIR) == 0) return true;
      from = plain.find('/', from);
      if (from == std::string::npos) break;
      from++;
    }
  }
  return false;
}

MemberChoice::MemberChoice(const std::vector<std::string>& names) : given_(names), used_(names.size(), false) {
  for (std::string name : names) {
    while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // Pushed once per given name, so given_, names_ and used_ share an index.
    names_.push_back(name);
  }
}

bool MemberChoice::chooses(const std::string& stored) {
  if (names_.empty()) return true;
  std::string plain = stored;
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  bool chosen = false;
  for (size_t i = 0; i < names_.size(); i++) {
    const std::string& name = names_[i];
    // The '/' test lets "ab" choose "ab/c" but not "abc".
    const bool match = isPattern(name) ? fnmatch(name.c_str(), plain.c_str(), FNM_LEADING_DIR) == 0
                                       : plain == name || (plain.size() > name.size() && plain[name.size()] == '/' &&
                                                           plain.compare(0, name.size(), name) == 0);
    if (match) {
      // The loop goes on after a match, or overlapping names would be reported as unmatched.
      used_[i] = true;
      chosen = true;
    }
  }
  return chosen;
}

std::vector<std::string> MemberChoice::unmatched() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < given_.size(); i++) {
    if (!used_[i]) names.push_back(given_[i]);
  }
  return names;
}

}  // namespace lumex
