// The multipliers of the model's context hashes, and the one way the
// estimator contexts fold a hash into a row number. All arithmetic is on
// unsigned 32-bit values: products wrap, shifts are logical.
#pragma once

#include <cstdint>

namespace lumex {
namespace hashes {

// ---- hashed context tables ----

// Context i of a table with value cx: h = cx * kContext + i, then its
// halves swapped, times kContextRotated, plus i again.
constexpr uint32_t kContext = 123456791u;
constexpr uint32_t kContextRotated = 987654323u;

constexpr uint32_t contextHash(uint32_t cx, uint32_t i) {
  const uint32_t h = cx * kContext + i;
  return ((h >> 16) | (h << 16)) * kContextRotated + i;
}

// ---- rolling byte hashes ----

// The hub's order-n hashes: hash(n) = hash(n - 1) * kOrder + byte.
constexpr uint32_t kOrder = 257u;
// The match model's hash of the recent bytes: hash * kMatch + byte + 1.
constexpr uint32_t kMatch = 7096u;
// A run map's group of seven starts at entry hash * kRunGroup.
constexpr uint32_t kRunGroup = 7u;

// ---- the word model ----

// A letter extends the current word: word * kWordLetter + letter.
constexpr uint32_t kWordLetter = 8416u;
// The current word with the byte that follows it: word * kWordByte + byte.
constexpr uint32_t kWordByte = 271u;
// At a word's end the word history moves on, each word multiplied by the
// factor of the place it moves to (1 to 4).
constexpr uint32_t kWordAge[4] = {83u, 53u, 47u, 43u};
// After a sentence end the history moves on once more with these factors
// (places 2 to 4); place 1 is the full stop.
constexpr uint32_t kSentenceAge[3] = {41u, 37u, 31u};
// The pairs of words the word contexts combine, each word with its factor.
constexpr uint32_t kPrevWordAndWord[2] = {89u, 91u};  // word 1, the current word
constexpr uint32_t kWords12[2] = {79u, 71u};          // words 1 and 2
constexpr uint32_t kWords13[2] = {73u, 61u};          // words 1 and 3
constexpr uint32_t kWords23[2] = {67u, 59u};          // words 2 and 3

// ---- secondary estimator contexts ----

// The three multipliers the estimator contexts hash their histories with.
constexpr uint32_t kEstimatorA = 110002499u;
constexpr uint32_t kEstimatorB = 30005491u;
constexpr uint32_t kEstimatorC = 50004239u;

// Folds hash h and the value v it was made from into a row number of
// `bits` bits: the hash's bits from 9 up against the complement of v's bits
// from 3 up, over the hash's low bits.
constexpr uint32_t foldHash(uint32_t h, uint32_t v, int bits) {
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  return ((((h >> 6) ^ ~v) >> 3) & mask) ^ (h & mask);
}

}  // namespace hashes
}  // namespace lumex
