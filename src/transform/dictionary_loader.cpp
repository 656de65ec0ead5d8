// Loading dictionary files into the charset tables, the word table and its
// hash, and rebuilding the symbol tables for the options of the file.
#include "transform/dictionary_loader.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "common/run_messages.h"
#include "common/data_directories.h"
#include "transform/dictionary_discovery.h"
#include "common/printable_name.h"
#include "transform/text_bytes.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using DictionaryFile = std::unique_ptr<FILE, FileCloser>;

bool isSpaceForNumber(int c) { return c == ' ' || (c >= 9 && c <= 13); }

// Reads a decimal number the way "%d" does and drops it: white space
// (line ends included), an optional sign, digits; the first other byte is
// left unread.
void skipLeadingNumber(FILE* f) {
  int c = getc(f);
  while (isSpaceForNumber(c)) c = getc(f);
  if (c == '+' || c == '-') c = getc(f);
  while (c >= '0' && c <= '9') c = getc(f);
  if (c != EOF) ungetc(c, f);
}

// Reads one charset row (bytes above 32) into posTable/charTable from
// position rowEnd on (the caller sets rowEnd to 1 first); returns the row's
// letters weighted by byteCounts (weights 100, 99, ...; 32-bit wrap-around).
// Bytes beyond the 255th are read and ignored.
uint32_t readCharsetRow(FILE* f, int32_t& rowEnd, int32_t* posTable, int32_t* charTable, const int32_t* byteCounts) {
  int32_t weight = 100;
  uint32_t sum = 0;
  int c = getc(f);
  while (c > 32) {
    if (rowEnd < kRowPositions) {
      charTable[rowEnd] = c;
      posTable[c] = rowEnd;
      rowEnd += 1;
      sum += static_cast<uint32_t>(byteCounts[c]) * static_cast<uint32_t>(weight);
      weight -= 1;
    }
    c = getc(f);
  }
  if (c == kCarriageReturn) getc(f);
  return sum;
}

// Chooses the pair whose letters the analysed text uses most: the best of
// pairs 0..4 (a later pair must be strictly better), pair 5 only as the
// fallback when that best scores 0.
int32_t chooseCharsetRow(const CharsetTables& t, const int32_t scores[kCharsetPairs]) {
  int best = 0;
  for (int k = 1; k < kFallbackPair; ++k) {
    if (scores[k] > scores[best]) best = k;
  }
  if (scores[best] == 0 && t.lowerRowEnd[kFallbackPair] > 1) return kFallbackPair;
  return best;
}

// Pair 0 and the pair in use must have rows of one common length.
bool charsetsConsistent(const CharsetTables& t, const char* path) {
  if (t.upperRowEnd[0] != t.lowerRowEnd[0]) {
    note("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n",
                printableName(path).c_str());
    return false;
  }
  const int32_t k = t.charsetRow;
  if (!CharsetTables::isPair(k)) {
    note("Bad charset number %d\n", k);
    return false;
  }
  if (t.upperRowEnd[k] != t.lowerRowEnd[k] || t.lowerRowEnd[k] != t.lowerRowEnd[0]) {
    note("Bad the second charset in %s (the %dth and the %dth line length are different)\n",
                printableName(path).c_str(), 2 * k + 2, 2 * k + 3);
    return false;
  }
  return true;
}

// Reads word lines into the word table from storage on; returns where the
// next word's storage starts. A last word without a line end is not stored.
uint8_t* readWordLines(FILE* f, WordTable& words, const CharsetTables& charsets, uint8_t* storage) {
  const int32_t first = words.wordCount();
  const bool toPair5 = charsets.charsetRow == kFallbackPair;
  uint8_t* const end = words.textEnd();

  // Each pass reads one word line into storage, gives it the next index
  // unless one of its three slots already holds the same word, and moves
  // storage to the next multiple of 4 behind it.
  for (;;) {
    uint8_t* p = storage;
    int c;
    for (;;) {
      c = getc(f);
      if (c == EOF) break;
      // With pair 5 the dictionary, written in pair 0, is converted.
      if (toPair5 && charsets.lowerPos[0][c] > 0) c = charsets.lowerChar[kFallbackPair][charsets.lowerPos[0][c]];
      if (p == end) return storage;  // cannot happen with the buffer's sizing
      *p++ = static_cast<uint8_t>(c);
      if (c <= 32) break;
    }
    if (c == EOF) return storage;
    if (c == kCarriageReturn) getc(f);

    p[-1] = 0;
    const int64_t n = (p - 1) - storage;
    const bool more = words.add(storage, static_cast<int32_t>(n), first, kMaxWords);
    storage += (n / 4) * 4 + 4;
    if (!more) return storage;
  }
}

// A dictionary file read into memory: the load parses these bytes through
// a stream over them, so the words it keys on are the words it read. When no
// such stream can be had the file itself is parsed (rewound), and the load
// is not kept for reuse.
class DictionaryBytes {
 public:
  explicit DictionaryBytes(FILE* file) : file_(file) {
    if (!file_) return;
    // One read of the length the file has now, then whatever it grew by.
    bytes_.resize(static_cast<size_t>(fileLength(file)));
    bytes_.resize(std::fread(bytes_.data(), 1, bytes_.size(), file));
    uint8_t buffer[1 << 12];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes_.insert(bytes_.end(), buffer, buffer + n);
    static uint8_t none = 0;
    memory_.reset(fmemopen(bytes_.empty() ? &none : bytes_.data(), bytes_.size(), "rb"));
    if (!memory_) std::rewind(file);
  }

  explicit operator bool() const { return file_ != nullptr; }
  FILE* stream() const { return memory_ ? memory_.get() : file_.get(); }
  bool inMemory() const { return memory_ != nullptr; }
  int64_t length() const { return inMemory() ? static_cast<int64_t>(bytes_.size()) : fileLength(file_.get()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Closes the streams and hands over the bytes.
  std::vector<uint8_t> release() {
    memory_.reset();
    file_.reset();
    return std::move(bytes_);
  }

 private:
  DictionaryFile file_;
  std::vector<uint8_t> bytes_;
  DictionaryFile memory_;
};

// One load: the main file's header (and the short file's) into the charset
// tables, then the words of the short file and of the main file. When the
// words put aside by the previous load were read from the same bytes in the
// same pair, they are taken back instead of being read again: the word lines
// are all that the reading depends on, and the headers, checks and symbol
// tables are gone through as in a first load.
class DictionaryLoad {
 public:
  DictionaryLoad(Transform& t, int32_t options, const int32_t* byteCounts, bool forEncoder)
      : t_(t), options_(options), byteCounts_(byteCounts), forEncoder_(forEncoder) {}

  bool run(const char* mainPath, const char* shortPath) {
    // The exchange hears of the load's end however it ends.
    struct Told {
      Transform& t;
      explicit Told(Transform& transform) : t(transform) {
        if (t.wordsExchange) t.wordsExchange->beforeLoad(t.words);
      }
      ~Told() {
        if (t.wordsExchange) t.wordsExchange->afterLoad(t.words);
      }
    } told(t_);
    return load(mainPath, shortPath);
  }

 private:
  bool load(const char* mainPath, const char* shortPath) {
    t_.words.setAside();
    t_.charsets.clear();
    if (!mainPath && shortPath) {  // a short dictionary alone is loaded as the main one
      mainPath = shortPath;
      shortPath = nullptr;
    }
    if (!mainPath || !(options_ & kUseDictionary)) return withoutWords();

    DictionaryBytes mainFile(open(mainPath));
    if (!mainFile) return false;
    const int64_t mainLength = mainFile.length();
    FILE* const mainStream = mainFile.stream();
    skipLeadingNumber(mainStream);
    skipLine(mainStream);
    int32_t scores[kCharsetPairs];
    readCharsetPairs(mainStream, scores);
    if (forEncoder_) t_.charsets.charsetRow = chooseCharsetRow(t_.charsets, scores);
    if (!charsetsConsistent(t_.charsets, mainPath)) return false;

    DictionaryBytes shortFile(shortPath ? openObserved(shortPath) : nullptr);
    const int64_t shortLength = shortFile ? shortFile.length() : 0;
    const bool keyed = mainFile.inMemory() && (!shortPath || (shortFile && shortFile.inMemory()));
    const int32_t row = t_.charsets.charsetRow;
    const bool reused = keyed && t_.words.takeBack(mainFile.bytes(), shortPath ? &shortFile.bytes() : nullptr, row);
    // Each stored line of n bytes takes (n / 4) * 4 + 4 <= 4 * (n + 1) bytes
    // of the buffer for n + 1 bytes of its file, so four times both files'
    // lengths holds every word, the unstored partial last word included.
    if (!reused && !t_.words.prepare(4 * (mainLength + shortLength) + 16)) return withoutWords();

    uint8_t* storage = t_.words.text();
    if (shortPath) {
      if (!shortFile) {
        note("Can't open dictionary %s\n", printableName(shortPath).c_str());
        reportDictionaryPlaces();
        return false;
      }
      skipLine(shortFile.stream());
      int32_t unused[kCharsetPairs];
      readCharsetPairs(shortFile.stream(), unused);
      if (!charsetsConsistent(t_.charsets, shortPath)) return false;
      rebuildSymbols(reused);
      if (!reused) storage = readWordLines(shortFile.stream(), t_.words, t_.charsets, storage);
    } else {
      rebuildSymbols(reused);
    }
    if (!reused) {
      readWordLines(mainStream, t_.words, t_.charsets, storage);
      if (keyed) t_.words.setSource({mainFile.release(), shortFile.release(), shortPath != nullptr, row});
    }
    // The encoder works without case tables in pair 5: its words have been
    // converted while they were read.
    if (forEncoder_ && t_.charsets.charsetRow == kFallbackPair) t_.charsets.clear();
    return true;
  }

  // Opens a dictionary file and tells the context's observer about it.
  FILE* openObserved(const char* path) {
    FILE* f = openDictionaryFile(path);
    if (t_.dictionaryObserver) t_.dictionaryObserver(path, f);
    return f;
  }

  FILE* open(const char* path) {
    FILE* f = openObserved(path);
    if (!f) {
      note("Can't open dictionary %s\n", printableName(path).c_str());
      reportDictionaryPlaces();
    }
    return f;
  }

  // Reads the six pairs (upper row, then lower row) into the tables;
  // scores[k] receives the weighted letter count of pair k.
  void readCharsetPairs(FILE* f, int32_t scores[kCharsetPairs]) {
    CharsetTables& c = t_.charsets;
    for (int k = 0; k < kCharsetPairs; ++k) {
      c.upperRowEnd[k] = 1;
      uint32_t score = readCharsetRow(f, c.upperRowEnd[k], c.upperPos[k], c.upperChar[k], byteCounts_);
      c.lowerRowEnd[k] = 1;
      score += readCharsetRow(f, c.lowerRowEnd[k], c.lowerPos[k], c.lowerChar[k], byteCounts_);
      scores[k] = static_cast<int32_t>(score);
    }
  }

  // The symbol tables for the options and the pair in use; with the
  // dictionary in use, empty word indexes as well (unless the words were
  // taken back: their indexes are filled).
  void rebuildSymbols(bool wordsTakenBack = false) {
    t_.symbols.build(options_, t_.charsets);
    if ((options_ & kUseDictionary) && !wordsTakenBack) t_.words.prepareIndexesOnly();
  }

  bool withoutWords() {
    rebuildSymbols();
    return true;
  }

  Transform& t_;
  const int32_t options_;
  const int32_t* byteCounts_;
  const bool forEncoder_;
};

}  // namespace

bool loadEncoderDictionaries(Transform& t, const char* mainPath, const char* shortPath, int32_t options,
                             const int32_t* byteCounts) {
  return DictionaryLoad(t, options, byteCounts, true).run(mainPath, shortPath);
}

// A damaged or cut stream may name a pair that does not exist. The load
// still clears the tables and builds the symbol tables (as for a pair
// without letters); only the charset check refuses such a pair, before any
// table is indexed with it.
bool loadDecoderDictionaries(Transform& t, const char* mainPath, const char* shortPath, int32_t options) {
  static const int32_t kNoCounts[256] = {};
  return DictionaryLoad(t, options, kNoCounts, false).run(mainPath, shortPath);
}

}  // namespace lumex
