// The single process-wide state of the text transform: option word, analysis
// results, discovered dictionaries and probe index, charset tables, word
// table, symbol tables and decoder state.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lumex {

class WordFilter;

// Bits of transformOptions.
enum TransformOption : int32_t {
  kFoldUtf8 = 0x1,
  kCodeCapitals = 0x4,
  kPadPunctuation = 0x8,
  kTextOnly = 0x40,
  kUseDictionary = 0x80,
  kPartialMatches = 0x400,
  kDefaultOptions = 0x4CD,
};

constexpr int kMaxDictionaries = 255;
constexpr int kMaxWords = 44880;
constexpr int kWordHashSize = 1 << 21;

struct WordTransform {
  // --- filter selection and analysis ---
  int32_t filterType = 0;  // 0 plain, 2 "MZ", 4 text (3 read back like 4)
  int32_t transformOptions = 0;
  int32_t dictionaryIndex = 0;
  int32_t shortDictionaryIndex = 0;
  int32_t previousShortDictionaryIndex = -1;
  int32_t mainSuffixLength = 0;
  int32_t shortSuffixLength = 0;
  int32_t dictionaryHits[kMaxDictionaries] = {};
  int32_t chosenHits = 0;
  int32_t byteCounts[256] = {};
  WordFilter* activeWordFilter = nullptr;

  // --- discovery ---
  std::string dictionaryNames[kMaxDictionaries];
  int32_t dictionaryCount = 0;
  std::multimap<std::string, int32_t> probeIndex;  // std::string compares as unsigned bytes
  bool charsetLetter[256] = {};

  // --- charset tables (six pairs) ---
  int32_t upperPos[6][256] = {};
  int32_t lowerPos[6][256] = {};
  int32_t upperChar[6][256] = {};
  int32_t lowerChar[6][256] = {};
  int32_t upperRowEnd[6] = {};
  int32_t lowerRowEnd[6] = {};
  int32_t charsetRow = 0;

  // --- word table ---
  const uint8_t** words = nullptr;  // maxWords + 1 entries; index 0 unused
  uint8_t* wordLengths = nullptr;   // maxWords + 1 entries
  int32_t wordCount = 0;
  uint8_t* dictionaryText = nullptr;
  int64_t dictionaryTextSize = 0;
  int32_t maxWords = 0;
  uint32_t* wordHash = nullptr;  // kWordHashSize slots
  bool lastIndexFilled = false;  // the load reached the limit: index 44880 holds a word

  // --- symbol tables ---
  bool codeSymbol[256] = {};
  bool reservedByte[256] = {};
  int32_t symbolByte[256] = {};
  int32_t symbolRank[256] = {};
  int32_t symbolCount = 0;
  int32_t partialBase = 5;

  // --- stream format and encoder flags ---
  int32_t formatNumber = 3;
  bool restartRequested = false;
  bool transformError = false;

  // --- decoder ---
  int32_t decoderPhase = 0;
  int32_t currentByte = -1;
  int32_t bodyRead = 0;
  int32_t bodyLength = 0;
  int32_t heldSpace = -1;
  bool capitalNext = false;
  bool upperMode = false;
  uint8_t decodedWord[256] = {};
  uint8_t outputBuffer[1024] = {};
  int32_t outputFill = 0;
  int32_t outputRead = 0;
};

extern WordTransform wordTransform;

// The charset tables of pair r; a pair number outside 0..5 (possible only in
// a damaged stream) reads as a pair without letters.
extern const int32_t kNoLetters[256];
inline bool isCharsetPair(int32_t r) { return r >= 0 && r < 6; }
inline const int32_t* lowerPosOf(int32_t r) { return isCharsetPair(r) ? wordTransform.lowerPos[r] : kNoLetters; }
inline const int32_t* upperPosOf(int32_t r) { return isCharsetPair(r) ? wordTransform.upperPos[r] : kNoLetters; }
inline const int32_t* lowerCharOf(int32_t r) { return isCharsetPair(r) ? wordTransform.lowerChar[r] : kNoLetters; }
inline const int32_t* upperCharOf(int32_t r) { return isCharsetPair(r) ? wordTransform.upperChar[r] : kNoLetters; }

// Releases the word table, the word hash, the discovered names and the probe
// index; registered as an exit handler when the program starts.
void releaseWordTransform();

}  // namespace lumex
