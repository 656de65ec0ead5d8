// The text analysis: sample up to five blocks of a file, count characters,
// markup, control bytes, punctuation and repeat distances, match the sampled
// words against the dictionaries' probe words, then choose the dictionaries
// and the option bits.
#include "transform/text_analysis.h"

#include <cerrno>
#include <string>

#include "transform/charset_tables.h"
#include "transform/dictionary_discovery.h"
#include "transform/scratch_stream.h"
#include "transform/text_bytes.h"
#include "transform/transform_options.h"

namespace lumex {

namespace {

constexpr int kMaxSampledWord = 1023;
constexpr int kRepeatDistances = 1024;

// Thresholds of the choice and the option rules, against the number of
// sampled characters.
constexpr int64_t kTagShare = 25;          // markup and binary bytes: one in 25 sampled
constexpr int64_t kShortHitsShare = 82;    // a short dictionary needs sampled / (82 x divisor) hits
constexpr int32_t kMinShortHits = 10;      // ... and at least 10
constexpr int64_t kStrongHitsShare = 104;  // the chosen dictionaries need limit / (104 x divisor) hits
constexpr int32_t kMinStrongHits = 25;     // ... and at least 25
constexpr int64_t kPeriodicScore = 65536;  // count x distance of the most frequent repeat distance
constexpr double kShareWeight = 100;
constexpr double kPreviousShortWeight = 150;  // the previous file's short dictionary

// The state of one scan; prev, the word buffer, lastPos and distHist run on
// from one sample block into the next.
struct SampleScan {
  SampleScan(FILE* f, const DiscoveredDictionaries& d, const CharsetTables& c, Analysis& a)
      : file(f), dictionaries(d), charsets(c), result(a) {
    word.reserve(kMaxSampledWord);
  }

  FILE* file;
  const DiscoveredDictionaries& dictionaries;
  const CharsetTables& charsets;
  Analysis& result;  // byteCounts, dictionaryHits and chosenHits (all probe matches)
  int32_t options = kDefaultOptions;  // foldUtf8 is cleared by the first unfoldable high byte
  int64_t pos = 0;  // bytes read so far in the current block's numbering
  bool highByteSeen = false;
  int64_t lastPos[256] = {};
  int32_t distHist[kRepeatDistances] = {};
  int32_t bestDist = 0;
  int32_t prev = 0;
  std::string word;
  int32_t binaryCount = 0;
  int32_t tagCount = 0;
  int32_t punctAfterLetter = 0;
  int32_t punctAfterOther = 0;

  int read() {
    pos += 1;
    return checked(getc(file));
  }

  // A failed read ends the scan like the end of the file, and is kept.
  int checked(int c) {
    if (c == EOF && !result.readError && std::ferror(file)) result.readError = streamErrno(errno);
    return c;
  }

  // Every probe entry equal to the word counts for its dictionary.
  void lookUpWord() {
    auto range = dictionaries.probeIndex.equal_range(word);
    for (auto it = range.first; it != range.second; ++it) {
      result.dictionaryHits[it->second / kProbeCodeStride] += 1;
      result.chosenHits += 1;
    }
    word.clear();
  }

  // With foldUtf8 still set, a C2/C3 pair becomes one character 0x80..0xFF;
  // any other high byte clears the bit (a bad second byte is dropped).
  int fold(int c) {
    if (c > 127) highByteSeen = true;
    if (!(options & kFoldUtf8)) return c;
    if (c == 0xC2 || c == 0xC3) {
      const int d = checked(getc(file));  // the second byte of a pair does not advance pos
      if (d >= 0x80 && d <= 0xBF) return (c - 0xC2) * 64 + d;
      options &= ~kFoldUtf8;
    } else if (c > 127) {
      options &= ~kFoldUtf8;
    }
    return c;
  }

  void countRepeat(int c) {
    if (c == prev) return;
    const int64_t d = pos - lastPos[c];
    lastPos[c] = pos;
    if (d >= 0 && d < kRepeatDistances) {
      distHist[d] += 1;
      if (distHist[d] > distHist[bestDist]) bestDist = static_cast<int32_t>(d);
    }
  }

  // Handles c and returns the next character to handle.
  int process(int c) {
    c = fold(c);
    result.byteCounts[c] += 1;
    countRepeat(c);
    if ((c < 32 && c != 9 && c != kLineFeed && c != kCarriageReturn) || (c >= 128 && !dictionaries.charsetLetter[c])) {
      binaryCount += 1;
    }
    if (c == '<' || c == '>') tagCount += 1;

    if (isAsciiLetter(c) || dictionaries.charsetLetter[c]) {
      int folded = c;
      if (isAsciiUpper(c)) {
        folded = c + 32;
      } else if (charsets.upperPos[0][c] > 0) {
        folded = charsets.lowerChar[0][charsets.upperPos[0][c]] & 0xFF;
      }
      word.push_back(static_cast<char>(folded));
      if (word.size() == static_cast<size_t>(kMaxSampledWord)) lookUpWord();
      prev = folded;
      return read();
    }

    if (!word.empty()) lookUpWord();
    if (c == kCarriageReturn) c = read();
    if (c == kLineFeed) {
      // The character after a line feed (and after a following space) is
      // skipped entirely.
      if (read() == ' ') read();
      prev = kLineFeed;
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

  // Sampling: each block starts at stride * i and hands up to length
  // characters to process(); look-ahead reads inside process() come on top
  // of the budget. Returns the number of characters sampled (length x
  // blocks after the whole-file adjustment).
  int64_t run(int64_t length, int64_t blocks) {
    const int64_t size = fileLength(file);
    if (length * blocks > size) {
      length = size;
      blocks = 1;
    }
    if (length > 0) {
      const int64_t stride = size / blocks;
      for (int64_t i = 0; i < blocks; ++i) {
        std::fseek(file, static_cast<long>(stride * i), SEEK_SET);
        int c = checked(getc(file));
        pos = stride * i + 1;
        int64_t budget = length;
        while (c != EOF) {
          budget -= 1;
          c = process(c);
          if (budget == 0 || result.readError) break;
        }
        if (result.readError) break;
      }
    }
    std::rewind(file);
    if (!highByteSeen) options &= ~kFoldUtf8;
    return length * blocks;
  }
};

// The index of the dictionary of the wanted kind with the strictly largest
// share of its kind's hits, weighted by weightOf; -1 when none has hits.
template <typename Weight>
int32_t largestShare(const DiscoveredDictionaries& dictionaries, const Analysis& a, bool shortKind, int32_t hits,
                     Weight weightOf) {
  int32_t chosen = -1;
  double best = 0;
  for (int32_t i = 0; i < dictionaries.count(); ++i) {
    if (isShortDictionaryName(dictionaries.names[static_cast<size_t>(i)]) != shortKind) continue;
    const double share = static_cast<double>(a.dictionaryHits[i]) * weightOf(i) / static_cast<double>(hits);
    if (share > best) {
      best = share;
      chosen = i;
    }
  }
  return chosen;
}

int32_t suffixLength(const DiscoveredDictionaries& dictionaries, int32_t index, int prefixLength) {
  if (index < 0) return 0;
  return static_cast<int32_t>(dictionaries.names[static_cast<size_t>(index)].size()) - prefixLength - kExtensionLength;
}

// The dictionary choice: the main dictionary with the largest share of the
// main hits, the short one with the largest share of the short hits (the
// previous file's short dictionary weighted 150 instead of 100), the short
// choice dropped when its hits are too few or not more than the main one's.
void chooseDictionaries(const DiscoveredDictionaries& dictionaries, int32_t previousShort, int64_t sampled,
                        int64_t divisor, Analysis& a) {
  int32_t shortHits = 0;
  for (int32_t i = 0; i < dictionaries.count(); ++i) {
    if (isShortDictionaryName(dictionaries.names[static_cast<size_t>(i)])) shortHits += a.dictionaryHits[i];
  }
  const int32_t mainHits = a.chosenHits - shortHits;

  a.dictionaryIndex = largestShare(dictionaries, a, false, mainHits, [](int32_t) { return kShareWeight; });
  a.shortDictionaryIndex = largestShare(dictionaries, a, true, shortHits, [previousShort](int32_t i) {
    return i == previousShort ? kPreviousShortWeight : kShareWeight;
  });

  const int32_t mainChosenHits = a.dictionaryIndex >= 0 ? a.dictionaryHits[a.dictionaryIndex] : 0;
  if (a.shortDictionaryIndex >= 0) {
    const int32_t hits = a.dictionaryHits[a.shortDictionaryIndex];
    if (hits < sampled / (kShortHitsShare * divisor) || hits < kMinShortHits ||
        (a.dictionaryIndex >= 0 && hits <= mainChosenHits)) {
      a.shortDictionaryIndex = -1;
    }
  }
  const int32_t shortChosenHits = a.shortDictionaryIndex >= 0 ? a.dictionaryHits[a.shortDictionaryIndex] : 0;
  a.chosenHits = mainChosenHits + shortChosenHits;
  a.mainSuffixLength = suffixLength(dictionaries, a.dictionaryIndex, kMainPrefixLength);
  a.shortSuffixLength = suffixLength(dictionaries, a.shortDictionaryIndex, kShortPrefixLength);
}

// The option rules, in order: a binary sample loses padPunctuation and needs
// twice the hits; few symbols after letters lose padPunctuation; weak
// dictionaries or a periodic binary sample leave only textOnly and
// useDictionary.
int32_t optionRules(const SampleScan& scan, const Analysis& a, int64_t sampled, int64_t tagThreshold,
                    int64_t divisor) {
  int32_t options = scan.options;
  const bool binary = scan.binaryCount > tagThreshold;
  int64_t limit = sampled;
  if (binary) {
    options &= ~kPadPunctuation;
    limit = 2 * sampled;
  }
  const bool strong = (a.mainSuffixLength > 0 || a.shortSuffixLength > 0) &&
                      a.chosenHits >= limit / (kStrongHitsShare * divisor) && a.chosenHits >= kMinStrongHits;
  if (scan.punctAfterLetter < 2 * scan.punctAfterOther) options &= ~kPadPunctuation;
  const bool periodic =
      binary && static_cast<int64_t>(scan.distHist[scan.bestDist]) * scan.bestDist > kPeriodicScore;
  if (!strong || periodic) return kTextOnly | kUseDictionary;
  return options | kTextOnly | kUseDictionary;
}

}  // namespace

Analysis analyzeSample(FILE* f, const DiscoveredDictionaries& dictionaries, const CharsetTables& charsets,
                       int32_t previousShortDictionaryIndex, int32_t blockLength, int32_t blockCount) {
  Analysis a;
  a.kind = FilterType::kText;
  SampleScan scan(f, dictionaries, charsets, a);
  const int64_t sampled = scan.run(blockLength, blockCount);

  // Markup-heavy text gets proportionally lower hit thresholds.
  const int64_t tagThreshold = sampled / kTagShare;
  int64_t divisor = 1;
  if (scan.tagCount > tagThreshold && tagThreshold > 0) divisor = scan.tagCount / tagThreshold + 1;

  chooseDictionaries(dictionaries, previousShortDictionaryIndex, sampled, divisor, a);
  a.options = optionRules(scan, a, sampled, tagThreshold, divisor);
  return a;
}

}  // namespace lumex
