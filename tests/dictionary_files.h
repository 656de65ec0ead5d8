// Dictionary files written by the tests.
#pragma once

#include <string>
#include <vector>

namespace lumex_test {

// A dictionary file: line 1, the twelve charset rows, then the words (each
// followed by eol).
inline std::string dictionaryText(const std::vector<std::string>& rows, const std::vector<std::string>& words,
                                  const std::string& eol = "\n") {
  std::string s = "1" + eol;
  for (size_t i = 0; i < 12; ++i) s += (i < rows.size() ? rows[i] : std::string()) + eol;
  for (const std::string& w : words) s += w + eol;
  return s;
}

inline const std::vector<std::string>& asciiRows() {
  static const std::vector<std::string> rows = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"};
  return rows;
}

}  // namespace lumex_test
