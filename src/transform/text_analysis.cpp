// The text analysis: sample up to five blocks of a file, count characters,
// markup, control bytes, punctuation and repeat distances, match the sampled
// words against the dictionaries' probe words, then choose the dictionaries
// and the option bits.
#include "transform/text_analysis.h"

#include <algorithm>
#include <string>

#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

constexpr int kMaxSampledWord = 1023;

bool isAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The state of one scan; prev, the word buffer, lastPos and distHist run on
// from one sample block into the next.
struct SampleScan {
  FILE* file;
  int64_t pos = 0;  // bytes read so far in the current block's numbering
  bool highByteSeen = false;
  int64_t lastPos[256] = {};
  int32_t distHist[1024] = {};
  int32_t bestDist = 0;
  int32_t prev = 0;
  std::string word;
  int32_t binaryCount = 0;
  int32_t tagCount = 0;
  int32_t punctAfterLetter = 0;
  int32_t punctAfterOther = 0;

  explicit SampleScan(FILE* f) : file(f) { word.reserve(kMaxSampledWord); }

  int read() {
    pos += 1;
    return getc(file);
  }

  // Every probe entry equal to the word counts for its dictionary.
  void lookUpWord() {
    WordTransform& t = wordTransform;
    auto range = t.probeIndex.equal_range(word);
    for (auto it = range.first; it != range.second; ++it) {
      t.dictionaryHits[it->second / kProbeCodeStride] += 1;
      t.chosenHits += 1;
    }
    word.clear();
  }

  // Handles c and returns the next character to handle.
  int process(int c) {
    WordTransform& t = wordTransform;

    if (c > 127) highByteSeen = true;
    if (t.transformOptions & kFoldUtf8) {
      if (c == 0xC2 || c == 0xC3) {
        int d = getc(file);  // the second byte of a pair does not advance pos
        if (d >= 0x80 && d <= 0xBF) {
          c = (c - 0xC2) * 64 + d;
        } else {
          t.transformOptions &= ~kFoldUtf8;
        }
      } else if (c > 127) {
        t.transformOptions &= ~kFoldUtf8;
      }
    }

    t.byteCounts[c] += 1;

    if (c != prev) {
      int64_t d = pos - lastPos[c];
      lastPos[c] = pos;
      if (d >= 0 && d < 1024) {
        distHist[d] += 1;
        if (distHist[d] > distHist[bestDist]) bestDist = static_cast<int32_t>(d);
      }
    }

    if ((c < 32 && c != 9 && c != 10 && c != 13) || (c >= 128 && !t.charsetLetter[c])) binaryCount += 1;
    if (c == '<' || c == '>') tagCount += 1;

    if (isAsciiLetter(c) || t.charsetLetter[c]) {
      int folded = c;
      if (c >= 'A' && c <= 'Z') {
        folded = c + 32;
      } else if (t.upperPos[0][c] > 0) {
        folded = t.lowerChar[0][t.upperPos[0][c]] & 0xFF;
      }
      word.push_back(static_cast<char>(folded));
      if (word.size() == static_cast<size_t>(kMaxSampledWord)) lookUpWord();
      prev = folded;
      return read();
    }

    if (!word.empty()) lookUpWord();
    if (c == 13) c = read();
    if (c == 10) {
      // The character after a line feed (and after a following space) is
      // skipped entirely.
      if (read() == ' ') read();
      prev = 10;
    } else if (c > 32) {
      if (isAsciiLetter(prev)) {
        punctAfterLetter += 1;
      } else {
        punctAfterOther += 1;
      }
      prev = c;
    } else {
      prev = c;
    }
    return read();
  }
};

}  // namespace

int32_t analyzeSample(FILE* f, int32_t blockLength, int32_t blockCount) {
  WordTransform& t = wordTransform;
  std::fill(std::begin(t.dictionaryHits), std::end(t.dictionaryHits), 0);
  std::fill(std::begin(t.byteCounts), std::end(t.byteCounts), 0);
  t.chosenHits = 0;

  SampleScan scan(f);
  int64_t size = fileLength(f);
  int64_t length = blockLength;
  int64_t blocks = blockCount;
  if (length * blocks > size) {
    length = size;
    blocks = 1;
  }

  /* Sampling: each block starts at stride * i and hands up to `length`
     characters to process(); look-ahead reads inside process() come on top
     of the budget. */
  if (length > 0) {
    int64_t stride = size / blocks;
    for (int64_t i = 0; i < blocks; ++i) {
      std::fseek(f, static_cast<long>(stride * i), SEEK_SET);
      int c = getc(f);
      scan.pos = stride * i + 1;
      int64_t budget = length;
      while (c != EOF) {
        budget -= 1;
        c = scan.process(c);
        if (budget == 0) break;
      }
    }
  }

  std::rewind(f);
  const int64_t sampled = length * blocks;
  if (!scan.highByteSeen) t.transformOptions &= ~kFoldUtf8;

  const int64_t tagThreshold = sampled / 25;
  int64_t divisor = 1;
  if (scan.tagCount > tagThreshold && tagThreshold > 0) divisor = scan.tagCount / tagThreshold + 1;

  int32_t shortHits = 0;
  for (int32_t i = 0; i < t.dictionaryCount; ++i) {
    if (isShortDictionaryName(t.dictionaryNames[i])) shortHits += t.dictionaryHits[i];
  }
  const int32_t mainHits = t.chosenHits - shortHits;

  // Main dictionary: the strictly largest share of the main hits.
  t.dictionaryIndex = -1;
  double best = 0;
  for (int32_t i = 0; i < t.dictionaryCount; ++i) {
    if (isShortDictionaryName(t.dictionaryNames[i])) continue;
    double share = static_cast<double>(t.dictionaryHits[i]) * 100 / static_cast<double>(mainHits);
    if (share > best) {
      best = share;
      t.dictionaryIndex = i;
    }
  }

  // Short dictionary: the same, with a bonus for the previous file's choice.
  t.shortDictionaryIndex = -1;
  best = 0;
  for (int32_t i = 0; i < t.dictionaryCount; ++i) {
    if (!isShortDictionaryName(t.dictionaryNames[i])) continue;
    double w = i == t.previousShortDictionaryIndex ? 150 : 100;
    double share = static_cast<double>(t.dictionaryHits[i]) * w / static_cast<double>(shortHits);
    if (share > best) {
      best = share;
      t.shortDictionaryIndex = i;
    }
  }

  const int32_t mainChosenHits = t.dictionaryIndex >= 0 ? t.dictionaryHits[t.dictionaryIndex] : 0;
  if (t.shortDictionaryIndex >= 0) {
    int32_t hits = t.dictionaryHits[t.shortDictionaryIndex];
    if (hits < sampled / (82 * divisor) || hits < 10 || (t.dictionaryIndex >= 0 && hits <= mainChosenHits)) {
      t.shortDictionaryIndex = -1;
    }
  }
  t.previousShortDictionaryIndex = t.shortDictionaryIndex;

  const int32_t shortChosenHits = t.shortDictionaryIndex >= 0 ? t.dictionaryHits[t.shortDictionaryIndex] : 0;
  t.chosenHits = mainChosenHits + shortChosenHits;
  t.mainSuffixLength = t.dictionaryIndex >= 0
                           ? static_cast<int32_t>(t.dictionaryNames[t.dictionaryIndex].size()) -
                                 kMainPrefixLength - kExtensionLength
                           : 0;
  t.shortSuffixLength = t.shortDictionaryIndex >= 0
                            ? static_cast<int32_t>(t.dictionaryNames[t.shortDictionaryIndex].size()) -
                                  kShortPrefixLength - kExtensionLength
                            : 0;

  const bool binary = scan.binaryCount > tagThreshold;
  int64_t limit = sampled;
  if (binary) {
    t.transformOptions &= ~kPadPunctuation;
    limit = 2 * sampled;
  }
  const bool strong = (t.mainSuffixLength > 0 || t.shortSuffixLength > 0) &&
                      t.chosenHits >= limit / (104 * divisor) && t.chosenHits >= 25;
  if (scan.punctAfterLetter < 2 * scan.punctAfterOther) t.transformOptions &= ~kPadPunctuation;
  const bool periodic =
      binary && static_cast<int64_t>(scan.distHist[scan.bestDist]) * scan.bestDist > 65536;
  if (!strong || periodic) {
    t.transformOptions = kTextOnly | kUseDictionary;
  } else {
    t.transformOptions |= kTextOnly | kUseDictionary;
  }
  return t.transformOptions;
}

}  // namespace lumex
