// Putting the process-wide transform state back to its start values between
// tests that drive discovery, loading and analysis directly.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "transform/dictionary_loader.h"
#include "transform/word_transform.h"

namespace lumex_test {

inline void resetTransformState() {
  lumex::WordTransform& t = lumex::wordTransform;
  lumex::freeWordTable();
  t.probeIndex.clear();
  t.dictionaryCount = 0;
  t.previousShortDictionaryIndex = -1;
  t.dictionaryIndex = 0;
  t.shortDictionaryIndex = 0;
  t.transformOptions = lumex::kDefaultOptions;
  t.charsetRow = 0;
  t.maxWords = 0;
  std::fill(std::begin(t.charsetLetter), std::end(t.charsetLetter), false);
  std::fill(std::begin(t.byteCounts), std::end(t.byteCounts), 0);
  for (int k = 0; k < 6; ++k) {
    std::fill(std::begin(t.upperPos[k]), std::end(t.upperPos[k]), 0);
    std::fill(std::begin(t.lowerPos[k]), std::end(t.lowerPos[k]), 0);
    std::fill(std::begin(t.upperChar[k]), std::end(t.upperChar[k]), 0);
    std::fill(std::begin(t.lowerChar[k]), std::end(t.lowerChar[k]), 0);
    t.upperRowEnd[k] = 0;
    t.lowerRowEnd[k] = 0;
  }
}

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
