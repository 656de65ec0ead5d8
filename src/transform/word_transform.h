// The text transform's context for one run: the dictionaries discovered
// beside the program with their probe index, the loaded charset, word and
// symbol tables, and what one file's analysis hands to the next. A run
// creates one Transform, examines files with it and builds their filters
// from it; filters refer to it while they live. Nothing here is global.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transform/charset_tables.h"
#include "transform/filter.h"
#include "transform/symbol_tables.h"
#include "transform/text_analysis.h"
#include "transform/word_table.h"

namespace lumex {

class ArithmeticCoder;

// Bits of the option word of a file's transform.
enum TransformOption : int32_t {
  kFoldUtf8 = 0x1,         // C2/C3 pairs read as one byte 0x80..0xFF
  kCodeCapitals = 0x4,     // case written as capital and upper-case codes
  kPadPunctuation = 0x8,   // reversible spaces between words and symbols
  kTextOnly = 0x40,        // the whole file is transformed as text
  kUseDictionary = 0x80,   // words looked up and written as codewords
  kPartialMatches = 0x400, // dictionary prefixes and suffixes of other words
  kDefaultOptions = 0x4CD,
};

constexpr int kMaxDictionaries = 255;
// Prefix and suffix matches have at least kPartialBase + 2 and + 1 letters.
constexpr int32_t kPartialBase = 5;

// The dictionary files found beside the program.
struct DiscoveredDictionaries {
  std::vector<std::string> names;  // lower-cased, without directory; index = position
  std::multimap<std::string, int32_t> probeIndex;  // std::string compares as unsigned bytes
  bool charsetLetter[256] = {};  // bytes of any lower-case row of any dictionary

  int32_t count() const { return static_cast<int32_t>(names.size()); }
};

class Transform {
 public:
  // directory: where dictionary files are looked for and opened, with its
  // trailing separator; empty means the current directory.
  explicit Transform(std::string directory);
  // The program's own directory followed by "./", where the shipped
  // dictionaries lie.
  Transform();
  Transform(Transform&&) = default;
  Transform& operator=(Transform&&) = default;

  // Examines an open file (or none, for a file that cannot be opened) and
  // leaves it positioned at its start. A file beginning with "MZ" is an
  // executable and is not analysed; every other readable file is text. For
  // types that are not analysed the selection fields keep the values of the
  // previous analysis, which the archive's ordering key then reuses.
  Analysis examine(FILE* f);

  // The filter for a file examined with examine().
  std::unique_ptr<Filter> makeFilter(const Analysis& analysis, ArithmeticCoder* source);
  // The filter for a stored file's type byte (extraction: nothing examined).
  std::unique_ptr<Filter> makeFilter(FilterType kind, ArithmeticCoder* source);

  const std::string& directory() const { return directory_; }

  // --- run state, shared by the filters of the run ---
  DiscoveredDictionaries discovered;
  CharsetTables charsets;  // as the last discovery or load left them
  WordTable words;
  SymbolTables symbols;
  // The short dictionary of the previous analysis (-1 before the first); it
  // gets a bonus in the next file's choice.
  int32_t previousShortDictionaryIndex = -1;
  // Set by a decoder that met an invalid codeword, never cleared: every
  // later decode ends after its first token that produces bytes, and every
  // later encode writes an empty body.
  bool transformError = false;

 private:
  std::string directory_;
  Analysis previous_;  // the selection of the last analysis, for files not analysed
};

}  // namespace lumex
