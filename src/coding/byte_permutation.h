// The fixed byte permutation applied to every byte before it is coded, and
// the coded values of the bytes the model treats specially. The model only
// ever sees permuted bytes, so these constants are what it compares with.
#pragma once

namespace lumex {

// Self-inverse: { | } ~ <-> P Q R S, : ; < = > ? <-> J K L M N O, X <-> `.
// Every other byte maps to itself; values outside 0..255 (such as -1, the
// end of a stream) pass unchanged.
constexpr int permuteByte(int b) {
  if (b < 0 || b > 255) return b;
  if (b >= 123 && b <= 126) {
    b -= 43;
  } else if (b >= 80 && b <= 83) {
    b += 43;
  } else if ((b >= 58 && b <= 63) || (b >= 74 && b <= 79)) {
    b ^= 0x70;
  }
  if (b == 88 || b == 96) b ^= 0x38;
  return b;
}

// Coded bytes of the marks that end or interrupt a sentence. '!', ')' and
// '.' are left in place by the permutation; '?' and '}' are moved.
constexpr int kCodedExclamation = permuteByte('!');  // 33
constexpr int kCodedCloseParen = permuteByte(')');   // 41
constexpr int kCodedFullStop = permuteByte('.');     // 46
constexpr int kCodedQuestion = permuteByte('?');     // 79
constexpr int kCodedCloseBrace = permuteByte('}');   // 82
static_assert(kCodedQuestion == 79 && kCodedCloseBrace == 82, "the permuted sentence marks");

// The word transform's escape code (the next byte is a literal); the
// permutation leaves it in place.
constexpr int kCodedEscape = permuteByte(12);
static_assert(kCodedEscape == 12, "the escape code is not moved");

// The bytes the model's sentence rules act on (the bit predictor's marked
// histories and the hub's doubled marks): all five marks.
constexpr bool isCodedSentenceMark(int c) {
  return c == kCodedExclamation || c == kCodedCloseParen || c == kCodedFullStop || c == kCodedQuestion ||
         c == kCodedCloseBrace;
}

// The bytes after which the word model starts a new sentence: the marks
// that end one ('!' and ')' do not).
constexpr bool isCodedSentenceEnd(int c) {
  return c == kCodedFullStop || c == kCodedQuestion || c == kCodedCloseBrace;
}

}  // namespace lumex
