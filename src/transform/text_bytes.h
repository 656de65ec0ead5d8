// Byte-level helpers shared by the analysis, the dictionary readers, the
// encoder and the decoder.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

constexpr int kCarriageReturn = 13;
constexpr int kLineFeed = 10;

inline bool isAsciiLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool isAsciiUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiLetter(int c) { return isAsciiLower(c) || isAsciiUpper(c); }

// Reads up to a byte below 32 (or the end); after a CR one more byte, taken
// to be the LF of a CR LF line end.
inline void skipLine(FILE* f) {
  int c;
  do c = getc(f);
  while (c >= 32);
  if (c == kCarriageReturn) getc(f);
}

// Length of an open file; leaves it positioned at its start.
inline int64_t fileLength(FILE* f) {
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::rewind(f);
  return n < 0 ? 0 : static_cast<int64_t>(n);
}

}  // namespace lumex
