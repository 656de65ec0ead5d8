// Sampling a file to decide how the word transform treats it: the option
// bits and the best-matching main and short dictionaries.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transform/dictionary_discovery.h"
#include "transform/filter.h"

namespace lumex {

struct CharsetTables;

constexpr int32_t kSampleBlockLength = 10240;
constexpr int32_t kSampleBlockCount = 5;

// What the examination of one file found.
struct Analysis {
  FilterType kind = FilterType::kPlain;
  // The selection, read for the archive's ordering key and by the encoder.
  int32_t options = 0;                // transform option bits
  int32_t dictionaryIndex = 0;        // chosen main dictionary, -1 for none
  int32_t shortDictionaryIndex = 0;   // chosen short dictionary, -1 for none
  int32_t mainSuffixLength = 0;       // name suffix of the main dictionary, 0 when none
  int32_t shortSuffixLength = 0;      // name suffix of the short dictionary, 0 when none
  // The sample's statistics. The encoder's dictionary load weights the
  // charset rows with byteCounts.
  int32_t byteCounts[256] = {};
  int32_t dictionaryHits[kMaxDictionaries] = {};   // sampled words found among each dictionary's probe words
  int32_t chosenHits = 0;             // the hits of the chosen dictionaries
  // errno of a failed read of the file, 0 when it was read without one; the
  // rest of the analysis is then not to be used.
  int readError = 0;
};

// Scans blockCount blocks of blockLength characters of f (the whole file as
// one block when it is shorter than that), matches the sampled words against
// the probe index and chooses the dictionaries (the previous file's short
// dictionary, previousShortDictionaryIndex, gets a bonus) and the option
// bits. Letters are folded with pair 0 of charsets as it is. Returns the
// analysis of a text file and leaves f positioned at its start.
Analysis analyzeSample(FILE* f, const DiscoveredDictionaries& dictionaries, const CharsetTables& charsets,
                       int32_t previousShortDictionaryIndex, int32_t blockLength = kSampleBlockLength,
                       int32_t blockCount = kSampleBlockCount);

}  // namespace lumex
