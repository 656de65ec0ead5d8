// The option word of a file's transform: chosen by the analysis, recorded
// in the stream header, read by the loader, the encoder and the decoder.
#pragma once

#include <cstdint>

namespace lumex {

// Bits of the option word of a file's transform.
enum TransformOption : int32_t {
  kFoldUtf8 = 0x1,         // C2/C3 pairs read as one byte 0x80..0xFF
  kCodeCapitals = 0x4,     // case written as capital and upper-case codes
  kPadPunctuation = 0x8,   // reversible spaces between words and symbols
  kTextOnly = 0x40,        // the whole file is transformed as text
  kUseDictionary = 0x80,   // words looked up and written as codewords
  kPartialMatches = 0x400, // dictionary prefixes and suffixes of other words
  kDefaultOptions = 0x4CD,
};

}  // namespace lumex
