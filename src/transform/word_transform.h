// The text transform's context for one run: the dictionaries discovered
// beside the program with their probe index, the loaded charset, word and
// symbol tables, and what one file's analysis hands to the next. A run
// creates one Transform, examines files with it and builds their filters
// from it; filters refer to it while they live. Nothing here is global.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transform/charset_tables.h"
#include "transform/dictionary_discovery.h"
#include "transform/filter.h"
#include "transform/symbol_tables.h"
#include "transform/text_analysis.h"
#include "transform/transform_options.h"
#include "transform/word_table.h"

namespace lumex {

class ModelCoder;

// Lets the runs of several threads load a dictionary once between them:
// told before each dictionary load of a run begins (it may give the run's
// table words to take back) and after it ends (it may share the words the
// load left), on the run's thread, once each.
class WordsExchange {
 public:
  virtual ~WordsExchange() = default;
  virtual void beforeLoad(WordTable& words) = 0;
  virtual void afterLoad(WordTable& words) = 0;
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
  std::unique_ptr<Filter> makeFilter(const Analysis& analysis, ModelCoder* source);
  // The filter for a stored file's type byte (extraction: nothing examined).
  std::unique_ptr<Filter> makeFilter(FilterType kind, ModelCoder* source);

  const std::string& directory() const { return directory_; }

  // --- run state, shared by the filters of the run ---
  DiscoveredDictionaries discovered;
  CharsetTables charsets;  // as the last discovery or load left them
  WordTable words;
  SymbolTables symbols;
  // The short dictionary of the previous analysis (-1 before the first); it
  // gets a bonus in the next file's choice.
  int32_t previousShortDictionaryIndex = -1;
  // Set by a decoder that met an invalid codeword: until it is cleared,
  // every later decode ends after its first token that produces bytes, and
  // every later encode writes an empty body.
  bool transformError = false;
  // When set, told about each dictionary file a load opens: its path and the
  // stream, positioned at its start (and to be left there), or nullptr when
  // the file could not be opened. The archive records and checks with it
  // which dictionary files a stream used.
  std::function<void(const char* path, FILE* file)> dictionaryObserver;
  // When set, told about every dictionary load (see WordsExchange).
  WordsExchange* wordsExchange = nullptr;
  // Where the filters' scratch streams spill beyond memory: the folder of
  // the archive being made, or the one files are extracted to ("" for the
  // working directory).
  std::string scratchFolder;
  size_t scratchMemoryBound = kScratchMemoryBound;  // lowered by tests

 private:
  std::string directory_;
  Analysis previous_;  // the selection of the last analysis, for files not analysed
};

}  // namespace lumex
