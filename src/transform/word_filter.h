// The dictionary transform as a Filter: encode writes the transformed stream,
// decode reads it back one original byte at a time.
//
// Transformed stream (big-endian numbers, offsets from the stream's start):
//   0   4  streamLength L, this field and the trailer included
//   4   1  optionByte1 (0x40 useDictionary, 0x10 padPunctuation,
//          0x08 textOnly, low two bits formatNumber)
//   5   1  optionByte2 (0x20 codeCapitals, 0x10 foldUtf8)
//   with useDictionary only:
//   6   1  charsetRow
//   7   1  S, then S bytes of the short dictionary's name suffix
//   8+S 1  M, then M bytes of the main dictionary's name suffix
//   H      body written by the word encoder (H = 9+S+M, or 6 without
//          useDictionary)
//   L-4 4  trailer, four zero bytes
#pragma once

#include <cstdint>

#include "archive/filter.h"

namespace lumex {

class WordFilter : public Filter {
 public:
  explicit WordFilter(ModelCoder* c);
  ~WordFilter() override;
  // Writes the whole transformed stream of the n bytes of in to tempFile and
  // leaves tempFile just behind the trailer (word_filter.cpp).
  void encode(FILE* in, int32_t n) override;
  // The next byte of the file before the transform, -1 after the last one
  // (word_decoder.cpp).
  int decode() override;

  FILE* decodeCopy = nullptr;
  bool firstDecode = true;
};

struct OptionBytes {
  int first;
  int second;
};

// The two option bytes of the stream header, from transformOptions and
// formatNumber.
OptionBytes buildOptionBytes();

}  // namespace lumex
