// The encode side of the WordFilter: stream header with the option bytes and
// the dictionary fields, the body from the word encoder, the trailer, and the
// length written back into the first four bytes.
#include "transform/word_filter.h"

#include <unistd.h>

#include <string>

#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/word_encoder.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

void putBigEndian32(FILE* out, uint32_t v) {
  putc(static_cast<int>((v >> 24) & 0xFF), out);
  putc(static_cast<int>((v >> 16) & 0xFF), out);
  putc(static_cast<int>((v >> 8) & 0xFF), out);
  putc(static_cast<int>(v & 0xFF), out);
}

// The recorded suffix of a discovered dictionary name: suffixLength bytes
// right after the prefix. Empty when the index or the length does not fit
// the name.
std::string nameSuffix(int32_t index, int prefixLength, int32_t suffixLength) {
  const WordTransform& wt = wordTransform;
  if (index < 0 || index >= wt.dictionaryCount || suffixLength <= 0) return std::string();
  const std::string& name = wt.dictionaryNames[index];
  if (name.size() < static_cast<size_t>(prefixLength) + static_cast<size_t>(suffixLength)) {
    return name.size() > static_cast<size_t>(prefixLength) ? name.substr(prefixLength) : std::string();
  }
  return name.substr(prefixLength, static_cast<size_t>(suffixLength));
}

// Whether the dictionary of this index is used: useDictionary is set, the
// suffix length is positive and the index names a discovered dictionary.
bool dictionaryUsed(int32_t index, int32_t suffixLength) {
  const WordTransform& wt = wordTransform;
  return (wt.transformOptions & kUseDictionary) && suffixLength > 0 && index >= 0 &&
         index < wt.dictionaryCount;
}

}  // namespace

WordFilter::WordFilter(ModelCoder* c) : Filter(c) {
  wordTransform.decoderPhase = 0;
  wordTransform.activeWordFilter = this;
}

WordFilter::~WordFilter() {
  firstDecode = true;
  wordTransform.decoderPhase = 0;
  if (decodeCopy) std::fclose(decodeCopy);
  decodeCopy = nullptr;
  tempFile = nullptr;  // owned by the per-file operation (or it was decodeCopy)
  if (wordTransform.activeWordFilter == this) wordTransform.activeWordFilter = nullptr;
}

OptionBytes buildOptionBytes() {
  const int32_t o = wordTransform.transformOptions;
  int first = 0;
  if (o & 0x2) first |= 0x80;
  if (o & kUseDictionary) first |= 0x40;
  if (o & kPadPunctuation) first |= 0x10;
  if (o & kTextOnly) first |= 0x08;
  if (o & 0x10) first |= 0x04;
  first |= wordTransform.formatNumber & 3;
  int second = 0;
  if (o & kCodeCapitals) second |= 0x20;
  if (o & kFoldUtf8) second |= 0x10;
  return {first, second};
}

void WordFilter::encode(FILE* in, int32_t n) {
  WordTransform& wt = wordTransform;
  wt.charsetRow = 0;

  // The dictionaries of this file; a dictionary that is not used counts as a
  // suffix of length 0 in the header.
  const std::string directory = dictionaryDirectory();
  std::string mainPath, shortPath;
  std::string mainSuffix, shortSuffix;
  if (dictionaryUsed(wt.dictionaryIndex, wt.mainSuffixLength)) {
    mainPath = directory + wt.dictionaryNames[wt.dictionaryIndex];
    mainSuffix = nameSuffix(wt.dictionaryIndex, kMainPrefixLength, wt.mainSuffixLength);
  } else {
    wt.mainSuffixLength = 0;
  }
  if (dictionaryUsed(wt.shortDictionaryIndex, wt.shortSuffixLength)) {
    shortPath = directory + wt.dictionaryNames[wt.shortDictionaryIndex];
    shortSuffix = nameSuffix(wt.shortDictionaryIndex, kShortPrefixLength, wt.shortSuffixLength);
  } else {
    wt.shortSuffixLength = 0;
  }

  const long start = std::ftell(tempFile);
  for (;;) {
    putBigEndian32(tempFile, 0);  // streamLength, written back at the end
    const OptionBytes options = buildOptionBytes();
    putc(options.first, tempFile);
    putc(options.second, tempFile);

    freeWordTable();
    if (!loadEncoderDictionaries(mainPath.empty() ? nullptr : mainPath.c_str(),
                                 shortPath.empty() ? nullptr : shortPath.c_str(), true)) {
      return;  // the loader has reported why; the stream stays unfinished
    }
    if (wt.transformOptions & kUseDictionary) {
      putc(wt.charsetRow & 0xFF, tempFile);
      putc(static_cast<int>(shortSuffix.size()), tempFile);
      for (unsigned char ch : shortSuffix) putc(ch, tempFile);
      putc(static_cast<int>(mainSuffix.size()), tempFile);
      for (unsigned char ch : mainSuffix) putc(ch, tempFile);
    }

    encodeWords(in, tempFile, n);
    if (!wt.restartRequested) break;

    // The word encoder met a high byte outside a C2/C3 pair and cleared
    // foldUtf8: write the stream again from the start, with nothing of the
    // first attempt left behind it.
    wt.restartRequested = false;
    std::fflush(tempFile);
    if (ftruncate(fileno(tempFile), start) != 0) {
      // A file that cannot be truncated keeps the stale tail; the decoder's
      // check then rejects the stream and the file is stored plainly.
    }
    std::fseek(tempFile, start, SEEK_SET);
    std::rewind(in);
  }

  putBigEndian32(tempFile, 0);  // trailer
  const long end = std::ftell(tempFile);
  std::fseek(tempFile, start, SEEK_SET);
  putBigEndian32(tempFile, static_cast<uint32_t>(end));
  std::fseek(tempFile, end, SEEK_SET);
}

}  // namespace lumex
