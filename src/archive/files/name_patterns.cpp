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

}  // namespace lumex
