// The transformed stream's header and trailer, both directions.
#include "transform/stream_header.h"

#include <string>

#include "common/byte_order.h"
#include "transform/transform_options.h"

namespace lumex {

namespace {

constexpr int kByte1UseDictionary = 0x40;
constexpr int kByte1PadPunctuation = 0x10;
constexpr int kByte1TextOnly = 0x08;
constexpr int kByte1FormatMask = 0x03;
constexpr int kByte2CodeCapitals = 0x20;
constexpr int kByte2FoldUtf8 = 0x10;
// The bits of each option byte that mean something; the others are written
// as 0 and a stream with any of them set is refused.
constexpr int kByte1Known = kByte1UseDictionary | kByte1PadPunctuation | kByte1TextOnly | kByte1FormatMask;
constexpr int kByte2Known = kByte2CodeCapitals | kByte2FoldUtf8;

inline int readStreamByte(FILE* stream) {
  const int b = getc(stream);
  return b == EOF ? -1 : b;
}

// Four bytes, most significant first; a missing byte counts as 255.
uint32_t readBigEndian32(FILE* stream) {
  uint8_t bytes[4];
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(readStreamByte(stream) & 0xFF);
  return static_cast<uint32_t>(readBigEndian(bytes, 4));
}

// Reads a dictionary name suffix of length bytes; false when it holds a
// path separator or a NUL.
bool readNameSuffix(FILE* stream, int length, std::string& suffix) {
  // A bad character does not end the loop, so the whole suffix is consumed and the next field is
  // read from its right offset. A length of -1, from a missing byte, reads nothing.
  bool safe = true;
  for (int i = 0; i < length; i++) {
    const char ch = static_cast<char>(readStreamByte(stream) & 0xFF);
    if (ch == '/' || ch == '\\' || ch == '\0') safe = false;
    suffix.push_back(ch);
  }
  return safe;
}

}  // namespace

// Options without a bit here are not stored. kUseDictionary with kPadPunctuation gives 0x40 | 0x10
// | 3 = 0x53 as the first byte.
OptionBytes buildOptionBytes(int32_t options) {
  int first = kFormatNumber;
  if (options & kUseDictionary) first |= kByte1UseDictionary;
  if (options & kPadPunctuation) first |= kByte1PadPunctuation;
  if (options & kTextOnly) first |= kByte1TextOnly;
  int second = 0;
  if (options & kCodeCapitals) second |= kByte2CodeCapitals;
  if (options & kFoldUtf8) second |= kByte2FoldUtf8;
  return {first, second};
}

int32_t optionsFromBytes(int first, int second) {
  // Options that the two bytes do not record keep their default value.
  int32_t options = kDefaultOptions;
  auto setOption = [&options](bool on, int32_t bit) { options = on ? (options | bit) : (options & ~bit); };
  setOption(first & kByte1UseDictionary, kUseDictionary);
  setOption(first & kByte1PadPunctuation, kPadPunctuation);
  setOption(first & kByte1TextOnly, kTextOnly);
  setOption(second & kByte2CodeCapitals, kCodeCapitals);
  setOption(second & kByte2FoldUtf8, kFoldUtf8);
  return options;
}

void putBigEndian32(FILE* out, uint32_t v) {
  std::string bytes;
  appendBigEndian(bytes, v, 4);
  for (char b : bytes) putc(static_cast<unsigned char>(b), out);
}

void writeStreamStart(FILE* out, int32_t options) {
  putBigEndian32(out, 0);  // streamLength, written back by finishStream
  const OptionBytes bytes = buildOptionBytes(options);
  putc(bytes.first, out);
  putc(bytes.second, out);
}

void writeDictionaryFields(FILE* out, int32_t charsetRow, const std::string& shortSuffix,
                           const std::string& mainSuffix) {
  putc(charsetRow & 0xFF, out);
  // Each length is stored in one byte, so a suffix of more than 255 bytes would not read back.
  putc(static_cast<int>(shortSuffix.size()), out);
  for (unsigned char ch : shortSuffix) putc(ch, out);
  putc(static_cast<int>(mainSuffix.size()), out);
  for (unsigned char ch : mainSuffix) putc(ch, out);
}

void finishStream(FILE* out, long start) {
  putBigEndian32(out, 0);  // trailer
  // Taken after the trailer, so the length includes it: 6 header bytes, 100 of body and 4 of
  // trailer store 110. ftell counts from the beginning of out, so this is the stream's length when
  // start is 0.
  const long end = std::ftell(out);
  std::fseek(out, start, SEEK_SET);
  putBigEndian32(out, static_cast<uint32_t>(end));
  std::fseek(out, end, SEEK_SET);
}

StreamHeader readStreamHeader(FILE* stream) {
  StreamHeader h;
  std::fseek(stream, 0, SEEK_SET);
  h.streamLength = readBigEndian32(stream);
  const int first = readStreamByte(stream);
  const int second = readStreamByte(stream);
  h.options = optionsFromBytes(first, second);
  // A stream of another format number, or with a bit this format does not
  // define, was not written by this encoder: it is refused rather than
  // decoded by rules that may not be its own.
  h.knownOptions = first >= 0 && second >= 0 && (first & kByte1FormatMask) == kFormatNumber &&
                   (first & ~kByte1Known) == 0 && (second & ~kByte2Known) == 0;
  if (!(h.options & kUseDictionary)) {
    h.charsetRow = 0;  // the encoder works in pair 0 without dictionaries
    return h;
  }
  h.charsetRow = readStreamByte(stream);
  const int shortLength = readStreamByte(stream);
  h.safeNames &= readNameSuffix(stream, shortLength, h.shortSuffix);
  const int mainLength = readStreamByte(stream);
  h.safeNames &= readNameSuffix(stream, mainLength, h.mainSuffix);
  h.headerLength = kPlainHeaderLength + kDictionaryFieldsLength + shortLength + mainLength;
  return h;
}

uint32_t readTrailerValue(FILE* stream, int32_t headerLength) {
  std::fseek(stream, 0, SEEK_END);
  const long fileSize = std::ftell(stream);
  // A file shorter than four bytes is read from its beginning; three zero bytes then give
  // 0x000000FF.
  std::fseek(stream, fileSize >= kTrailerLength ? fileSize - kTrailerLength : 0, SEEK_SET);
  const uint32_t tail = readBigEndian32(stream);
  std::fseek(stream, headerLength, SEEK_SET);
  return tail;
}

}  // namespace lumex
