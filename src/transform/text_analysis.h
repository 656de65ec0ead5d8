// Sampling a file to decide how the word transform treats it: the option
// bits and the best-matching main and short dictionaries.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

constexpr int32_t kSampleBlockLength = 10240;
constexpr int32_t kSampleBlockCount = 5;

// Scans blockCount blocks of blockLength characters of f (the whole file as
// one block when it is shorter than that), sets the analysis results in
// wordTransform and returns the final transformOptions (always > 0). Leaves
// f positioned at its start.
int32_t analyzeSample(FILE* f, int32_t blockLength, int32_t blockCount);

}  // namespace lumex
