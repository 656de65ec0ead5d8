// The transformed stream's header and trailer, written by the encode driver
// and read by the decoder. Numbers are big-endian; offsets from the stream's
// first byte:
//   0   4  streamLength L, this field and the trailer included
//   4   1  optionByte1: 0x40 useDictionary, 0x10 padPunctuation,
//          0x08 textOnly, low two bits the format number 3; 0x80, 0x20
//          and 0x04 are reserved (0)
//   5   1  optionByte2: 0x20 codeCapitals, 0x10 foldUtf8; the other bits
//          are reserved (0)
//   with useDictionary only:
//   6   1  charsetRow
//   7   1  S, then S bytes of the short dictionary's name suffix
//   8+S 1  M, then M bytes of the main dictionary's name suffix
//   H      body written by the word encoder (H = 9+S+M, or 6 without
//          useDictionary)
//   L-4 4  trailer, four zero bytes
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumex {

constexpr int kFormatNumber = 3;
constexpr int32_t kPlainHeaderLength = 6;       // length field and option bytes
constexpr int32_t kDictionaryFieldsLength = 3;  // charsetRow, S and M
constexpr int32_t kTrailerLength = 4;

struct OptionBytes {
  int first;
  int second;
};

// The two option bytes for an option word.
OptionBytes buildOptionBytes(int32_t options);

// The option word a decoder works with for the two option bytes read back:
// the default options with the recorded bits set or cleared.
int32_t optionsFromBytes(int first, int second);

void putBigEndian32(FILE* out, uint32_t v);

// Encoder, first part: the streamLength placeholder and the option bytes.
void writeStreamStart(FILE* out, int32_t options);
// Encoder, second part (with useDictionary): the dictionary fields.
void writeDictionaryFields(FILE* out, int32_t charsetRow, const std::string& shortSuffix,
                           const std::string& mainSuffix);
// Encoder, at the end: the trailer, then the stream's end position written
// into the placeholder at start; leaves out behind the trailer.
void finishStream(FILE* out, long start);

struct StreamHeader {
  uint32_t streamLength = 0;
  int32_t options = 0;
  int32_t charsetRow = 0;
  int32_t headerLength = kPlainHeaderLength;
  std::string shortSuffix;  // empty when no short dictionary is named
  std::string mainSuffix;   // empty when no main dictionary is named
  // False when a suffix holds a path separator or a NUL: such a name could
  // leave the program's directory or be cut short, and is refused.
  bool safeNames = true;
  // False when the format number is not 3 or a reserved option bit is set:
  // the stream is refused.
  bool knownOptions = true;
};

// Reads the header from the start of stream (a missing byte reads as -1).
StreamHeader readStreamHeader(FILE* stream);

// The value the decoder subtracts from the body length: the last four bytes
// of the file that holds the stream (zero as written). Leaves the stream
// positioned at offset headerLength.
uint32_t readTrailerValue(FILE* stream, int32_t headerLength);

}  // namespace lumex
