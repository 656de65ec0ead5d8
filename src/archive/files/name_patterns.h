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

}  // namespace lumex
