// The charset tables: six pairs of an upper-case and a lower-case row, each
// row mapping a byte to its position (from 1) and a position to its byte.
// Pair 0 is the dictionary's own alphabet; charsetRow is the pair the
// current text is written in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace lumex {

constexpr int kCharsetPairs = 6;
constexpr int kFallbackPair = 5;      // chosen only when no pair 0..4 scores
constexpr int32_t kRowPositions = 256;  // positions 1..255

struct CharsetTables {
  int32_t upperPos[kCharsetPairs][256] = {};
  int32_t lowerPos[kCharsetPairs][256] = {};
  int32_t upperChar[kCharsetPairs][256] = {};
  int32_t lowerChar[kCharsetPairs][256] = {};
  int32_t upperRowEnd[kCharsetPairs] = {};  // 1 + length of the upper-case row
  int32_t lowerRowEnd[kCharsetPairs] = {};  // 1 + length of the lower-case row
  int32_t charsetRow = 0;

  static bool isPair(int32_t r) { return r >= 0 && r < kCharsetPairs; }

  // The tables of pair r; a pair number outside 0..5 (possible only in a
  // damaged stream) reads as a pair without letters.
  const int32_t* lowerPosOf(int32_t r) const { return isPair(r) ? lowerPos[r] : noLetters(); }
  const int32_t* upperPosOf(int32_t r) const { return isPair(r) ? upperPos[r] : noLetters(); }
  const int32_t* lowerCharOf(int32_t r) const { return isPair(r) ? lowerChar[r] : noLetters(); }
  const int32_t* upperCharOf(int32_t r) const { return isPair(r) ? upperChar[r] : noLetters(); }

  // Lower-cases a byte of pair 0: 'A'..'Z' by ASCII, any other upper-case
  // letter of the pair through its lower-case row.
  uint8_t lowerInPairZero(uint8_t b) const {
    if (b >= 'A' && b <= 'Z') return static_cast<uint8_t>(b + 32);
    const int32_t p = upperPos[0][b];
    return p > 0 ? static_cast<uint8_t>(lowerChar[0][p & 0xFF]) : b;
  }

  // Upper-cases a byte of pair 0 the other way round.
  uint8_t upperInPairZero(uint8_t b) const {
    if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 32);
    const int32_t p = lowerPos[0][b];
    return p > 0 ? static_cast<uint8_t>(upperChar[0][p & 0xFF]) : b;
  }

  // A letter of pair 0 as the letter at the same position of pair r (the
  // file's alphabet); other bytes stay.
  uint8_t fromPairZero(uint8_t b, int32_t r) const {
    const int32_t lp = lowerPos[0][b];
    if (lp > 0) return static_cast<uint8_t>(lowerCharOf(r)[lp & 0xFF]);
    const int32_t up = upperPos[0][b];
    if (up > 0) return static_cast<uint8_t>(upperCharOf(r)[up & 0xFF]);
    return b;
  }

  void clear() {
    for (int k = 0; k < kCharsetPairs; ++k) {
      std::fill(std::begin(upperPos[k]), std::end(upperPos[k]), 0);
      std::fill(std::begin(lowerPos[k]), std::end(lowerPos[k]), 0);
      std::fill(std::begin(upperChar[k]), std::end(upperChar[k]), 0);
      std::fill(std::begin(lowerChar[k]), std::end(lowerChar[k]), 0);
    }
  }

 private:
  static const int32_t* noLetters() {
    static const int32_t none[256] = {};
    return none;
  }
};

}  // namespace lumex
