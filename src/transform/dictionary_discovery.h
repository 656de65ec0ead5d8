// Finding the dictionary files beside the program: their names, the probe
// index that the text analysis matches sampled words against, and the
// case-insensitive opening of a dictionary file by name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumex {

struct CharsetTables;

constexpr int kMaxDictionaries = 255;

// The dictionary files found beside the program.
struct DiscoveredDictionaries {
  std::vector<std::string> names;  // lower-cased, without directory; index = position
  std::multimap<std::string, int32_t> probeIndex;  // std::string compares as unsigned bytes
  bool charsetLetter[256] = {};  // bytes of any lower-case row of any dictionary

  int32_t count() const { return static_cast<int32_t>(names.size()); }
};

// Name parts of the dictionary files.
constexpr const char kDictionaryPattern[] = "temp_VOKA_dict*.dic";
constexpr const char kMainPrefix[] = "temp_VOKA_dict";        // 14 bytes
constexpr const char kShortPrefix[] = "temp_VOKA_dict_sh";    // 17 bytes
constexpr const char kDictionaryExtension[] = ".dic";          // 4 bytes
constexpr int kMainPrefixLength = 14;
constexpr int kShortPrefixLength = 17;
constexpr int kExtensionLength = 4;
constexpr int kProbeWordsPerFile = 250;
constexpr int32_t kProbeCodeStride = 1500;

// Where dictionary files are looked for and opened: the first place of
// dictionaryPlaces() that holds one, else programDirectory() + "./".
std::string dictionaryDirectory();

// True when the stored name begins with the short-dictionary prefix
// (first 17 bytes compared ignoring ASCII case).
bool isShortDictionaryName(const std::string& name);

// Opens a dictionary file for binary reading. The last path component is
// matched ignoring ASCII case: the first regular file of its directory, in
// byte-wise name order, that equals it ignoring case is opened. Returns
// nullptr when there is none.
FILE* openDictionaryFile(const std::string& path);

// Inserts (word, counter) into the probe index and adds 1 to counter.
void registerProbeWord(DiscoveredDictionaries& dictionaries, const std::string& word, int32_t& counter);

// Rebuilds the names, the probe index and charsetLetter from the files in
// directory matching pattern ("temp_VOKA_dict*.dic"; only the literal prefix
// and the ".dic" ending are honoured, both ignoring ASCII case). Reads the
// lower-case rows into charsets (which keep the last file's rows) and
// lower-cases the names with pair 0 as it is.
void discoverDictionaries(DiscoveredDictionaries& dictionaries, CharsetTables& charsets, const char* pattern,
                          const std::string& directory);

}  // namespace lumex
