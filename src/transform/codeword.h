// Codewords and control codes of the transformed body, shared by the word
// encoder and the decoder.
//
// A dictionary word of index i has the code number c = i - 1, written with
// the code symbols by rank:
//   c in 0..79        one symbol:    c
//   c in 80..3919     two symbols:   80 + (c - 80) / 80,  (c - 80) % 80
//   c in 3920..44879  three symbols: 112 + t / 2560, 80 + t % 2560 / 80, t % 80
//                                    (t = c - 3920)
// A first rank below 80 ends a one-symbol codeword; after a first rank of 80
// or more, a second rank below 80 ends a two-symbol codeword, and any other
// is followed by a third symbol. 80 + 48 * 80 = 3920, 3920 + 16 * 32 * 80 =
// 44880: the layout needs 128 code symbols.
#pragma once

#include <cstdint>

namespace lumex {

// Control codes of the body.
constexpr int kBreakCode = 6;     // ends upper-case mode; a following space is dropped
constexpr int kUpperCode = 7;     // the following letters are upper-case
constexpr int kJoinCode = 8;      // the space before it is dropped
constexpr int kEscapeCode = 12;   // the next byte is a literal
constexpr int kCrLfCode = 14;     // decodes to CR LF; never written unescaped
constexpr int kCapitalCode = 64;  // the next letter is upper-case

constexpr int32_t kCodeSymbolsNeeded = 128;
constexpr int32_t kEndRanks = 80;           // ranks 0..79 end a codeword
constexpr int32_t kTwoSymbolBase = 80;      // first code number of two symbols
constexpr int32_t kThreeSymbolBase = 3920;  // first code number of three symbols
constexpr int32_t kThreeSymbolLead = 112;   // first ranks 112..127 start three symbols
constexpr int32_t kThreeSymbolBlock = 2560; // code numbers per first rank of three symbols

static_assert(kTwoSymbolBase + (kCodeSymbolsNeeded - kEndRanks) * kEndRanks == kThreeSymbolBase, "first ranks 80..127");
static_assert(kThreeSymbolBlock == (kThreeSymbolLead - kEndRanks) * kEndRanks, "second ranks 80..111");
static_assert(kThreeSymbolBase + (kCodeSymbolsNeeded - kThreeSymbolLead) * kThreeSymbolBlock == 44880,
              "every word index");

struct CodewordRanks {
  int count;
  int32_t rank[3];
};

// The symbol ranks of code number c (0 .. 44879).
inline CodewordRanks codewordRanks(int32_t c) {
  if (c < kTwoSymbolBase) return {1, {c, 0, 0}};
  if (c < kThreeSymbolBase) {
    const int32_t t = c - kTwoSymbolBase;
    return {2, {kEndRanks + t / kEndRanks, t % kEndRanks, 0}};
  }
  const int32_t t = c - kThreeSymbolBase;
  return {3, {kThreeSymbolLead + t / kThreeSymbolBlock, kEndRanks + (t % kThreeSymbolBlock) / kEndRanks,
              t % kEndRanks}};
}

inline bool endsCodeword(int32_t rank) { return rank < kEndRanks; }

// The code number of a two- and of a three-symbol codeword from its ranks.
inline int32_t twoSymbolCode(int32_t r1, int32_t r2) { return (r1 - kEndRanks) * kEndRanks + r2 + kTwoSymbolBase; }
inline int32_t threeSymbolCode(int32_t r1, int32_t r2, int32_t r3) {
  return (r1 - kThreeSymbolLead) * kThreeSymbolBlock + (r2 - kEndRanks) * kEndRanks + r3 + kThreeSymbolBase;
}

}  // namespace lumex
