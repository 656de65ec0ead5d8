// Dictionary discovery: listing the dictionary files beside the program,
// storing their lower-cased names, reading their lower-case charset rows and
// registering their first words as probe words.
#include "transform/dictionary_discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "transform/charset_tables.h"
#include "common/data_directories.h"
#include "common/regular_file.h"
#include "transform/text_bytes.h"

namespace lumex {

namespace {

uint8_t asciiLower(uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 32) : b; }

bool equalIgnoringAsciiCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (asciiLower(static_cast<uint8_t>(a[i])) != asciiLower(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The literal text before the first '*' and after the last '*' of pattern.
void splitPattern(const char* pattern, std::string& head, std::string& tail) {
  const char* star = std::strchr(pattern, '*');
  if (!star) {
    head = pattern;
    tail.clear();
    return;
  }
  head.assign(pattern, star);
  tail = std::strrchr(pattern, '*') + 1;
}

bool matchesPattern(const std::string& name, const std::string& head, const std::string& tail) {
  if (name.size() < head.size() + tail.size()) return false;
  return equalIgnoringAsciiCase(name.data(), head.data(), head.size()) &&
         equalIgnoringAsciiCase(name.data() + name.size() - tail.size(), tail.data(), tail.size());
}

// Regular files of directory (empty means the current one) accepted by
// keep, sorted byte-wise (std::string compares as unsigned bytes).
template <typename Keep>
std::vector<std::string> listRegularFiles(const std::string& directory, Keep keep) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!keep(name)) continue;
    if (!isRegularFile(directory + name)) continue;
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Lower-cases a file name: 'A'..'Z' by ASCII, any other byte with a position
// in pair 0's upper-case row through pair 0's lower-case row.
std::string lowerCaseName(const CharsetTables& t, const std::string& name) {
  std::string out = name;
  for (char& ch : out) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b >= 'A' && b <= 'Z') {
      b = static_cast<uint8_t>(b + 32);
    } else if (t.upperPos[0][b] > 0) {
      b = static_cast<uint8_t>(t.lowerChar[0][t.upperPos[0][b]]);
    }
    ch = static_cast<char>(b);
  }
  return out;
}

// Reads the lower-case rows of the six pairs (each after skipping the
// upper-case row's line) into lowerPos/lowerChar/lowerRowEnd and marks
// their bytes in charsetLetter.
void readLowerRows(FILE* f, CharsetTables& t, bool charsetLetter[256]) {
  for (int k = 0; k < kCharsetPairs; ++k) {
    skipLine(f);
    t.lowerRowEnd[k] = 1;
    int c = getc(f);
    while (c > 32) {
      // Bytes beyond the 255th position are read and ignored.
      if (t.lowerRowEnd[k] < kRowPositions) {
        int32_t p = t.lowerRowEnd[k]++;
        t.lowerChar[k][p] = c;
        t.lowerPos[k][c] = p;
        charsetLetter[c] = true;
      }
      c = getc(f);
    }
    if (c == kCarriageReturn) getc(f);
  }
}

// Registers the first 250 word lines of f, each followed (when it holds
// letters of pair 0) by its variants in the non-empty pairs 1 to 4.
void registerProbeWords(FILE* f, const CharsetTables& t, DiscoveredDictionaries& dictionaries, int32_t counter) {
  std::string word;
  for (int count = 1;; ++count) {
    word.clear();
    bool hasPair0Letter = false;
    int c = getc(f);
    while (c >= 32) {
      if (t.lowerPos[0][c] > 0) hasPair0Letter = true;
      word.push_back(static_cast<char>(c));
      c = getc(f);
    }
    if (c == EOF) return;
    if (c == kCarriageReturn) getc(f);
    registerProbeWord(dictionaries, word, counter);
    if (count == kProbeWordsPerFile) return;
    if (!hasPair0Letter) continue;
    for (int k = 1; k <= 4; ++k) {
      if (t.lowerRowEnd[k] <= 1) continue;
      std::string variant = word;
      for (char& ch : variant) {
        int32_t p = t.lowerPos[0][static_cast<uint8_t>(ch)];
        if (p > 0) ch = static_cast<char>(static_cast<uint8_t>(t.lowerChar[k][p]));
      }
      registerProbeWord(dictionaries, variant, counter);
    }
  }
}

}  // namespace

// The first place of the search list that holds a dictionary file; beside
// the program when none does.
std::string dictionaryDirectory() {
  std::string head, tail;
  splitPattern(kDictionaryPattern, head, tail);
  const std::vector<DataPlace> places = dictionaryPlaces();
  for (const DataPlace& place : places) {
    auto isDictionary = [&](const std::string& entry) { return matchesPattern(entry, head, tail); };
    if (!listRegularFiles(place.directory, isDictionary).empty()) return place.directory;
  }
  return places.front().directory;
}

bool isShortDictionaryName(const std::string& name) {
  return name.size() >= static_cast<size_t>(kShortPrefixLength) &&
         equalIgnoringAsciiCase(name.data(), kShortPrefix, kShortPrefixLength);
}

FILE* openDictionaryFile(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> candidates = listRegularFiles(directory, [&name](const std::string& entry) {
    return entry.size() == name.size() && equalIgnoringAsciiCase(entry.data(), name.data(), name.size());
  });
  if (!candidates.empty()) {
    if (FILE* f = openRegularFile((directory + candidates.front()).c_str())) return f;
  }
  // A directory that cannot be listed may still let the exact name be opened.
  if (name.find('\0') != std::string::npos) return nullptr;
  return openRegularFile(path.c_str());
}

void registerProbeWord(DiscoveredDictionaries& dictionaries, const std::string& word, int32_t& counter) {
  dictionaries.probeIndex.emplace(word, counter);
  counter += 1;
}

void discoverDictionaries(DiscoveredDictionaries& dictionaries, CharsetTables& charsets, const char* pattern,
                          const std::string& directory) {
  std::fill(std::begin(dictionaries.charsetLetter), std::end(dictionaries.charsetLetter), false);
  dictionaries.probeIndex.clear();
  dictionaries.names.clear();

  std::string head, tail;
  splitPattern(pattern, head, tail);
  std::vector<std::string> names = listRegularFiles(
      directory, [&](const std::string& entry) { return matchesPattern(entry, head, tail); });

  for (const std::string& name : names) {
    if (dictionaries.count() >= kMaxDictionaries) break;  // further files are ignored
    FILE* f = openRegularFile((directory + name).c_str());
    if (!f) continue;
    const int32_t index = dictionaries.count();
    dictionaries.names.push_back(lowerCaseName(charsets, name));
    for (int k = 0; k < kCharsetPairs; ++k) {
      std::fill(std::begin(charsets.lowerPos[k]), std::end(charsets.lowerPos[k]), 0);
      std::fill(std::begin(charsets.lowerChar[k]), std::end(charsets.lowerChar[k]), 0);
    }
    skipLine(f);
    readLowerRows(f, charsets, dictionaries.charsetLetter);
    registerProbeWords(f, charsets, dictionaries, kProbeCodeStride * index);
    std::fclose(f);
  }
}

}  // namespace lumex
