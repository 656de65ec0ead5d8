// Dictionary files: line 1 (a number), six charset pairs, then one word per
// line. Loading fills the charset tables, the word table and its hash.
#include "transform/dictionary_loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transform/printable_name.h"
#include "transform/data_directories.h"
#include "transform/dictionary_discovery.h"
#include "transform/symbol_tables.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

constexpr int kPairs = 6;
constexpr int32_t kRowLimit = 256;  // positions 1..255

void clearCharsetTables() {
  WordTransform& t = wordTransform;
  for (int k = 0; k < kPairs; ++k) {
    std::fill(std::begin(t.upperPos[k]), std::end(t.upperPos[k]), 0);
    std::fill(std::begin(t.lowerPos[k]), std::end(t.lowerPos[k]), 0);
    std::fill(std::begin(t.upperChar[k]), std::end(t.upperChar[k]), 0);
    std::fill(std::begin(t.lowerChar[k]), std::end(t.lowerChar[k]), 0);
  }
}

bool clearWordHash() {
  WordTransform& t = wordTransform;
  if (!t.wordHash) {
    t.wordHash = static_cast<uint32_t*>(std::calloc(kWordHashSize, sizeof(uint32_t)));
    return t.wordHash != nullptr;
  }
  std::memset(t.wordHash, 0, sizeof(uint32_t) * kWordHashSize);
  return true;
}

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

// Reads up to a byte below 32 (or the end); after a CR one more byte.
void skipLine(FILE* f) {
  int c;
  do c = getc(f);
  while (c >= 32);
  if (c == 13) getc(f);
}

// Reads the six pairs (upper row, then lower row) into the tables;
// scores[k] receives the weighted letter count of pair k.
void readCharsetPairs(FILE* f, int32_t scores[kPairs]) {
  WordTransform& t = wordTransform;
  for (int k = 0; k < kPairs; ++k) {
    t.upperRowEnd[k] = 1;
    uint32_t score = static_cast<uint32_t>(readCharsetRow(f, t.upperRowEnd[k], t.upperPos[k], t.upperChar[k]));
    t.lowerRowEnd[k] = 1;
    score += static_cast<uint32_t>(readCharsetRow(f, t.lowerRowEnd[k], t.lowerPos[k], t.lowerChar[k]));
    scores[k] = static_cast<int32_t>(score);
  }
}

// Chooses the pair whose letters the analysed text uses most: the best of
// pairs 0..4 (a later pair must be strictly better), pair 5 only as the
// fallback when that best scores 0.
void chooseCharsetRow(const int32_t scores[kPairs]) {
  WordTransform& t = wordTransform;
  int best = 0;
  for (int k = 1; k <= 4; ++k) {
    if (scores[k] > scores[best]) best = k;
  }
  t.charsetRow = best;
  if (scores[best] == 0 && t.lowerRowEnd[5] > 1) t.charsetRow = 5;
}

// Pair 0 and the pair in use must have rows of one common length.
bool charsetsConsistent(const char* path) {
  const WordTransform& t = wordTransform;
  if (t.upperRowEnd[0] != t.lowerRowEnd[0]) {
    std::printf("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n",
                printableName(path).c_str());
    return false;
  }
  int k = t.charsetRow;
  if (k < 0 || k >= kPairs) {
    std::printf("Bad charset number %d\n", k);
    return false;
  }
  if (t.upperRowEnd[k] != t.lowerRowEnd[k] || t.lowerRowEnd[k] != t.lowerRowEnd[0]) {
    std::printf("Bad the second charset in %s (the %dth and the %dth line length are different)\n",
                printableName(path).c_str(), 2 * k + 2, 2 * k + 3);
    return false;
  }
  return true;
}

bool sameStoredWord(int32_t index, const uint8_t* bytes, uint8_t length) {
  const WordTransform& t = wordTransform;
  return t.wordLengths[index] == length && std::memcmp(t.words[index], bytes, length) == 0;
}

// One end of the word buffer: the bytes of dictionaryText that readWordLines
// may write.
uint8_t* dictionaryTextEnd() {
  return wordTransform.dictionaryText + wordTransform.dictionaryTextSize;
}

// The common load sequence of encoder and decoder.
bool loadDictionaries(const char* mainPath, const char* shortPath, bool chooseCharset) {
  WordTransform& t = wordTransform;
  freeWordTable();
  clearCharsetTables();
  if (!clearWordHash()) {
    std::fprintf(stderr, "Out of memory\n");
    std::exit(1);
  }
  if (!mainPath && shortPath) {
    mainPath = shortPath;
    shortPath = nullptr;
  }
  if (!mainPath || !(t.transformOptions & kUseDictionary)) {
    resetSymbolTables();
    return true;
  }

  FILE* mainFile = openDictionaryFile(mainPath);
  if (dictionaryFileHook) dictionaryFileHook(mainPath, mainFile);
  if (!mainFile) {
    std::printf("Can't open dictionary %s\n", printableName(mainPath).c_str());
    reportDictionaryPlaces();
    return false;
  }
  int64_t mainLength = fileLength(mainFile);
  skipLeadingNumber(mainFile);
  skipLine(mainFile);
  int32_t scores[kPairs];
  readCharsetPairs(mainFile, scores);
  if (chooseCharset) chooseCharsetRow(scores);
  if (!charsetsConsistent(mainPath)) {
    std::fclose(mainFile);
    return false;
  }

  FILE* shortFile = nullptr;
  int64_t shortLength = 0;
  if (shortPath) {
    shortFile = openDictionaryFile(shortPath);
    if (dictionaryFileHook) dictionaryFileHook(shortPath, shortFile);
    if (shortFile) shortLength = fileLength(shortFile);
  }

  // Each stored line of n bytes takes (n / 4) * 4 + 4 <= 4 * (n + 1) bytes
  // of the buffer for n + 1 bytes of its file, so four times both files'
  // lengths holds every word, the unstored partial last word included.
  int64_t textSize = 4 * (mainLength + shortLength) + 16;
  t.dictionaryText = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(textSize), 1));
  if (!t.dictionaryText) {
    if (shortFile) std::fclose(shortFile);
    std::fclose(mainFile);
    resetSymbolTables();
    return true;
  }
  t.dictionaryTextSize = textSize;
  t.wordCount = 1;

  uint8_t* storage = t.dictionaryText;
  if (shortPath) {
    if (!shortFile) {
      std::printf("Can't open dictionary %s\n", printableName(shortPath).c_str());
      reportDictionaryPlaces();
      std::fclose(mainFile);
      return false;
    }
    skipLine(shortFile);
    int32_t unused[kPairs];
    readCharsetPairs(shortFile, unused);
    if (!charsetsConsistent(shortPath)) {
      std::fclose(shortFile);
      std::fclose(mainFile);
      return false;
    }
    if (!resetSymbolTables()) {
      std::fclose(shortFile);
      std::fclose(mainFile);
      return false;
    }
    storage = readWordLines(shortFile, storage, t.maxWords);
    std::fclose(shortFile);
  } else if (!resetSymbolTables()) {
    std::fclose(mainFile);
    return false;
  }
  readWordLines(mainFile, storage, t.maxWords);
  if (chooseCharset && t.charsetRow == 5) clearCharsetTables();
  std::fclose(mainFile);
  return true;
}

}  // namespace

void (*dictionaryFileHook)(const char* path, FILE* file) = nullptr;

uint32_t wordHashOf(const uint8_t* bytes, int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i < n; ++i) h = extendWordHash(h, bytes[i]);
  return h;
}

int32_t readCharsetRow(FILE* f, int32_t& rowEnd, int32_t* posTable, int32_t* charTable) {
  const WordTransform& t = wordTransform;
  int32_t weight = 100;
  uint32_t sum = 0;  // 32-bit wrap-around
  int c = getc(f);
  while (c > 32) {
    // A row holds at most 255 bytes; further bytes are read and ignored.
    if (rowEnd < kRowLimit) {
      charTable[rowEnd] = c;
      posTable[c] = rowEnd;
      rowEnd += 1;
      sum += static_cast<uint32_t>(t.byteCounts[c]) * static_cast<uint32_t>(weight);
      weight -= 1;
    }
    c = getc(f);
  }
  if (c == 13) getc(f);
  return static_cast<int32_t>(sum);
}

uint8_t* readWordLines(FILE* f, uint8_t* storage, int32_t maxCount) {
  WordTransform& t = wordTransform;
  const int32_t first = t.wordCount;
  const bool toPair5 = t.charsetRow == 5;
  uint8_t* const end = dictionaryTextEnd();

  // Each pass reads one word line into storage, gives it the next index
  // unless one of its three slots already holds the same word, and moves
  // storage to the next multiple of 4 behind it.
  for (;;) {
    uint8_t* p = storage;
    int c;
    for (;;) {
      c = getc(f);
      if (c == EOF) break;
      if (toPair5 && t.lowerPos[0][c] > 0) c = t.lowerChar[5][t.lowerPos[0][c]];
      if (p == end) return storage;  // cannot happen with the buffer's sizing
      *p++ = static_cast<uint8_t>(c);
      if (c <= 32) break;
    }
    if (c == EOF) return storage;
    if (c == 13) getc(f);

    p[-1] = 0;
    int64_t n = (p - 1) - storage;
    const uint8_t length = static_cast<uint8_t>(n);
    const int32_t index = t.wordCount;
    t.words[index] = storage;
    t.wordLengths[index] = length;

    uint32_t h = wordHashOf(storage, static_cast<int32_t>(n));
    uint32_t s1 = wordSlot1(h);
    uint32_t s2 = wordSlot2(h, static_cast<int32_t>(n));
    uint32_t s3 = wordSlot3(h, static_cast<int32_t>(n));
    if (t.wordHash[s1] == 0) {
      t.wordHash[s1] = static_cast<uint32_t>(index);
      t.wordCount += 1;
    } else if (!sameStoredWord(static_cast<int32_t>(t.wordHash[s1]), storage, length)) {
      if (t.wordHash[s2] == 0) {
        t.wordHash[s2] = static_cast<uint32_t>(index);
        t.wordCount += 1;
      } else if (!sameStoredWord(static_cast<int32_t>(t.wordHash[s2]), storage, length)) {
        if (t.wordHash[s3] == 0) {
          t.wordHash[s3] = static_cast<uint32_t>(index);
          t.wordCount += 1;
        }
        // s3 taken: the word is dropped without comparison.
      }
    }

    storage += (n / 4) * 4 + 4;
    if (t.wordCount > t.maxWords || static_cast<int64_t>(t.wordCount) >= static_cast<int64_t>(first) + maxCount) {
      t.wordCount -= 1;
      t.lastIndexFilled = true;
      return storage;
    }
  }
}

int32_t findWord(const uint8_t* bytes, int32_t n) {
  const WordTransform& t = wordTransform;
  if (!t.wordHash || !t.words || !t.wordLengths || n < 0) return -1;
  uint32_t h = wordHashOf(bytes, n);
  const uint32_t slots[3] = {wordSlot1(h), wordSlot2(h, n), wordSlot3(h, n)};
  for (uint32_t s : slots) {
    uint32_t index = t.wordHash[s];
    if (index == 0) return -1;
    if (t.wordLengths[index] == n && std::memcmp(t.words[index], bytes, static_cast<size_t>(n)) == 0) {
      return index <= static_cast<uint32_t>(t.maxWords) ? static_cast<int32_t>(index) : -1;
    }
  }
  return -1;
}

bool loadEncoderDictionaries(const char* mainPath, const char* shortPath, bool chooseCharset) {
  return loadDictionaries(mainPath, shortPath, chooseCharset);
}

// A damaged or cut stream may name a pair that does not exist. The load
// still clears the tables and builds the symbol tables (as for a pair
// without letters); only the charset check refuses such a pair, before any
// table is indexed with it.
bool loadDecoderDictionaries(const char* mainPath, const char* shortPath) {
  return loadDictionaries(mainPath, shortPath, false);
}

void freeWordTable() {
  WordTransform& t = wordTransform;
  std::free(t.words);
  std::free(t.wordLengths);
  std::free(t.dictionaryText);
  t.words = nullptr;
  t.wordLengths = nullptr;
  t.dictionaryText = nullptr;
  t.dictionaryTextSize = 0;
  t.wordCount = 0;
  t.lastIndexFilled = false;
}

int64_t fileLength(FILE* f) {
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::rewind(f);
  return n < 0 ? 0 : static_cast<int64_t>(n);
}

}  // namespace lumex
