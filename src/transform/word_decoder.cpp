#include "transform/word_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model_coder.h"
#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/word_encoder.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

// Once per stream: after the first invalid token decoding only goes on to
// the next token that produces bytes (decoderPhase is 2 by then).
void reportCorrupted() {
  if (wordTransform.decoderPhase != 2) std::printf("File is corrupted!\n");
  wordTransform.transformError = true;
}

// The next body byte: from tempFile when attached, else from the coder;
// -1 once bodyLength bytes have been taken (then nothing is counted).
int nextBodyByte(WordFilter& filter) {
  WordTransform& wt = wordTransform;
  if (wt.bodyRead >= wt.bodyLength) return -1;
  int b;
  if (filter.tempFile) {
    b = getc(filter.tempFile);
    if (b == EOF) b = -1;
  } else {
    b = filter.coder->decodeByte();
  }
  wt.bodyRead++;
  filter.readCount++;
  return b;
}

inline int readStreamByte(FILE* stream) {
  const int b = getc(stream);
  return b == EOF ? -1 : b;
}

// Four bytes, most significant first; a missing byte counts as 255.
uint32_t readBigEndian32(FILE* stream) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<uint32_t>(readStreamByte(stream) & 0xFF);
  return v;
}

// Reads a dictionary name suffix of length bytes. A suffix that could leave
// the program's directory (a path separator) or cut the name short (NUL)
// is refused.
bool readNameSuffix(FILE* stream, int length, std::string& suffix) {
  bool safe = true;
  for (int i = 0; i < length; i++) {
    const int b = readStreamByte(stream);
    const char ch = static_cast<char>(b & 0xFF);
    if (ch == '/' || ch == '\\' || ch == '\0') safe = false;
    suffix.push_back(ch);
  }
  return safe;
}

void append(uint8_t b) {
  WordTransform& wt = wordTransform;
  const int32_t capacity = static_cast<int32_t>(sizeof(wt.outputBuffer));
  if (b > 0x7F && (wt.transformOptions & kFoldUtf8)) {
    if (wt.outputFill + 2 > capacity) return;
    wt.outputBuffer[wt.outputFill++] = static_cast<uint8_t>((b >> 6) | 0xC0);
    wt.outputBuffer[wt.outputFill++] = static_cast<uint8_t>((b & 0x3F) | 0x80);
  } else {
    if (wt.outputFill + 1 > capacity) return;
    wt.outputBuffer[wt.outputFill++] = b;
  }
}

// Upper-cases a dictionary letter with the tables of pair 0.
inline uint8_t upperInPairZero(uint8_t b) {
  if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 32);
  const int32_t p = wordTransform.lowerPos[0][b];
  if (p > 0) return static_cast<uint8_t>(wordTransform.upperChar[0][p & 0xFF]);
  return b;
}

bool namesLoadedWord(int32_t index) {
  const WordTransform& wt = wordTransform;
  if (index < 1 || index > wt.maxWords || !wt.words || !wt.wordLengths) return false;
  if (!(index < wt.wordCount || (wt.lastIndexFilled && index <= kMaxWords))) return false;
  return wt.words[index] != nullptr;
}


// The longest transformed stream an encoder can write for n original bytes:
// every character costs at most 3 body bytes (a symbol with an inserted
// space and join or break code) and every word at most its letters plus 5
// (case code, break code, a codeword), so at most 6 bytes a character; a
// file that grew after its header line may add one word of up to 1023
// letters; the header and trailer add at most 523 bytes. The margin is wide.
int32_t maxStreamLength(int32_t n) {
  const int64_t bound = 8 * int64_t{n} + 16384;
  return bound > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bound);
}

// Copies stream bytes from the coder into a temporary file of the filter's
// own (the extract side) and attaches it as tempFile. Returns false for a
// stream whose length field is below 4, which cannot be copied, or longer
// than any transform of the file's stored size: such a length comes from a
// damaged archive, and copying it could mean decoding gigabytes.
bool copyStreamFromCoder(WordFilter& filter) {
  if (filter.decodeCopy) std::fclose(filter.decodeCopy);
  filter.decodeCopy = std::tmpfile();
  if (!filter.decodeCopy) {
    std::perror("LEXO tmpfile");
    std::exit(1);
  }
  uint32_t length = 0;
  for (int i = 0; i < 4; i++) {
    const int b = filter.coder->decodeByte();
    filter.readCount++;
    putc(b & 0xFF, filter.decodeCopy);
    length = (length << 8) | static_cast<uint32_t>(b & 0xFF);
  }
  const int32_t streamLength = static_cast<int32_t>(length);
  if (streamLength < 4) return false;
  if (filter.expectedSize >= 0 && streamLength > maxStreamLength(filter.expectedSize)) return false;
  /*
   * Copy loop: the rest of the stream, byte by byte from the coder (decoded
   * through the model at levels 1 to 9) into the scratch file.
   */
  const int32_t rest = streamLength - 4;
  for (int32_t i = 0; i < rest; i++) {
    if (i > 0 && (i & 16383) == 0) {
      std::printf("%10d \b\b\b\b\b\b\b\b\b\b\b", i);
      std::fflush(stdout);
    }
    const int b = filter.coder->decodeByte();
    filter.readCount++;
    putc(b & 0xFF, filter.decodeCopy);
  }
  std::rewind(filter.decodeCopy);
  filter.tempFile = filter.decodeCopy;
  return true;
}

void emptyOutput() {
  wordTransform.outputFill = 0;
  wordTransform.outputRead = 0;
}

}  // namespace

bool initialiseDecoder(WordFilter& filter, FILE* stream) {
  WordTransform& wt = wordTransform;
  std::fseek(stream, 0, SEEK_SET);
  const uint32_t streamLength = readBigEndian32(stream);
  const int first = readStreamByte(stream);
  const int second = readStreamByte(stream);
  wt.formatNumber = first & 3;

  int32_t options = kDefaultOptions;
  auto setOption = [&options](bool on, int32_t bit) { options = on ? (options | bit) : (options & ~bit); };
  setOption(first & 0x40, kUseDictionary);
  setOption(first & 0x10, kPadPunctuation);
  setOption(first & 0x08, kTextOnly);
  setOption(second & 0x20, kCodeCapitals);
  setOption(second & 0x10, kFoldUtf8);
  wt.transformOptions = options;
  wt.partialBase = 5;

  int32_t headerLength = 6;
  std::string mainPath, shortPath;
  bool safeNames = true;
  if (options & kUseDictionary) {
    wt.charsetRow = readStreamByte(stream);
    const int shortLength = readStreamByte(stream);
    std::string shortSuffix;
    safeNames &= readNameSuffix(stream, shortLength, shortSuffix);
    const int mainLength = readStreamByte(stream);
    std::string mainSuffix;
    safeNames &= readNameSuffix(stream, mainLength, mainSuffix);
    headerLength = 9 + shortLength + mainLength;
    const std::string directory = dictionaryDirectory();
    if (mainLength > 0) mainPath = directory + kMainPrefix + mainSuffix + kDictionaryExtension;
    if (shortLength > 0) shortPath = directory + kShortPrefix + shortSuffix + kDictionaryExtension;
  } else {
    wt.charsetRow = 0;  // the encoder works in pair 0 without dictionaries
  }
  if (!safeNames) {
    reportCorrupted();
    return false;
  }

  if (!loadDecoderDictionaries(mainPath.empty() ? nullptr : mainPath.c_str(),
                               shortPath.empty() ? nullptr : shortPath.c_str())) {
    return false;
  }

  // The value subtracted from the body length is the last four bytes of the
  // file that holds the stream (zero as written).
  std::fseek(stream, 0, SEEK_END);
  const long fileSize = std::ftell(stream);
  std::fseek(stream, fileSize >= 4 ? fileSize - 4 : 0, SEEK_SET);
  const uint32_t tail = readBigEndian32(stream);
  std::fseek(stream, headerLength, SEEK_SET);

  const uint32_t h = static_cast<uint32_t>(headerLength);
  filter.readCount = static_cast<int32_t>(static_cast<uint32_t>(filter.readCount) + h + 4u + tail);
  wt.bodyLength = static_cast<int32_t>(streamLength - h - 4u - tail);
  wt.heldSpace = -1;
  wt.capitalNext = false;
  wt.upperMode = false;
  wt.bodyRead = 0;
  wt.currentByte = wt.bodyLength > 0 ? nextBodyByte(filter) : -1;
  return true;
}

void putDecoded(int ch) {
  WordTransform& wt = wordTransform;
  if (wt.heldSpace == -1 && ch == 32) {
    wt.heldSpace = 32;
    return;
  }
  if (wt.heldSpace != -1) {
    append(32);
    if (ch == 32) return;  // the new space is held in its place
    wt.heldSpace = -1;
  }
  if (ch == -1) return;
  append(static_cast<uint8_t>(ch & 0xFF));
}

void decodeToken(WordFilter& filter) {
  WordTransform& wt = wordTransform;
  int c = wt.currentByte & 0xFF;  // not -1: the caller stops there
  const int32_t r = wt.charsetRow;
  const int32_t* lowPos = lowerPosOf(r);

  // A. Codeword: one to three code symbols naming a dictionary word.
  if (wt.codeSymbol[c] && (wt.transformOptions & kUseDictionary)) {
    const int32_t r1 = wt.symbolRank[c];
    int32_t code = 0;
    bool ended = false;
    if (r1 < 80) {
      code = r1;
    } else {
      const int c2 = nextBodyByte(filter);
      if (c2 < 0) {
        ended = true;
      } else {
        const int32_t r2 = wt.symbolRank[c2];
        if (r2 < 80) {
          code = (r1 - 80) * 80 + r2 + 80;
        } else {
          const int c3 = nextBodyByte(filter);
          if (c3 < 0) {
            ended = true;
          } else {
            code = (r1 - 112) * 2560 + (r2 - 80) * 80 + wt.symbolRank[c3] + 3920;
          }
        }
      }
    }
    const int32_t index = code + 1;
    if (ended || !namesLoadedWord(index)) {
      reportCorrupted();
    } else {
      const int32_t length = wt.wordLengths[index];
      const uint8_t* word = wt.words[index];
      for (int32_t i = 0; i < length; i++) wt.decodedWord[i] = word[i];
      if (wt.capitalNext) {
        wt.capitalNext = false;
        if (length > 0) wt.decodedWord[0] = upperInPairZero(wt.decodedWord[0]);
      }
      if (wt.upperMode) {
        for (int32_t i = 0; i < length; i++) wt.decodedWord[i] = upperInPairZero(wt.decodedWord[i]);
      }
      const int32_t* outLower = lowerCharOf(r);
      const int32_t* outUpper = upperCharOf(r);
      for (int32_t i = 0; i < length; i++) {
        int b = wt.decodedWord[i];
        if (r > 0) {
          const int32_t lp = wt.lowerPos[0][b];
          const int32_t up = wt.upperPos[0][b];
          if (lp > 0) {
            b = outLower[lp & 0xFF];
          } else if (up > 0) {
            b = outUpper[up & 0xFF];
          }
        }
        putDecoded(b & 0xFF);
      }
    }
    wt.currentByte = nextBodyByte(filter);
    return;
  }

  // B. Control bytes.
  if (wt.reservedByte[c]) {
    switch (c) {
      case kEscapeCode:
        wt.capitalNext = false;
        wt.upperMode = false;
        putDecoded(nextBodyByte(filter));
        wt.currentByte = nextBodyByte(filter);
        return;
      case kJoinCode:
        if (wt.heldSpace == 32) wt.heldSpace = -1;
        wt.currentByte = nextBodyByte(filter);
        return;
      case kCapitalCode:
        wt.capitalNext = true;
        wt.upperMode = false;
        wt.currentByte = nextBodyByte(filter);
        return;
      case kUpperCode:
        wt.upperMode = true;
        wt.currentByte = nextBodyByte(filter);
        return;
      case kBreakCode: {
        wt.capitalNext = false;
        wt.upperMode = false;
        const int b = nextBodyByte(filter);
        wt.currentByte = b == 32 ? nextBodyByte(filter) : b;
        return;
      }
      case kCrLfCode:
        putDecoded(13);
        c = 10;
        break;
      default:
        break;  // not a control code: a literal
    }
  }

  // C. Literal, upper-cased in upper-case mode or after a capital code.
  const bool lower = (c >= 'a' && c <= 'z') || lowPos[c] > 0;
  if (wt.upperMode) {
    if (lower) {
      c = (c >= 'a' && c <= 'z') ? c - 32 : upperCharOf(r)[lowPos[c] & 0xFF];
    } else {
      wt.upperMode = false;
    }
  } else if (wt.capitalNext) {
    wt.capitalNext = false;
    if (lower) c = (c >= 'a' && c <= 'z') ? c - 32 : upperCharOf(r)[lowPos[c] & 0xFF];
  }
  putDecoded(c & 0xFF);
  wt.currentByte = nextBodyByte(filter);
}

/*
 * decode: one call per original byte. Tokens are decoded only when the
 * output buffer is empty; each token's bytes are then handed out one by one.
 */
int WordFilter::decode() {
  WordTransform& wt = wordTransform;
  if (firstDecode) {
    firstDecode = false;
    if (!tempFile && !copyStreamFromCoder(*this)) {
      reportCorrupted();
      emptyOutput();
      wt.decoderPhase = 2;
    }
  }
  if (wt.decoderPhase == 0) {
    emptyOutput();
    wt.decoderPhase = tempFile && initialiseDecoder(*this, tempFile) ? 1 : 2;
  }
  if (wt.decoderPhase == 1) {
    if (wt.outputRead < wt.outputFill) return wt.outputBuffer[wt.outputRead++];
    while (wt.currentByte != -1) {
      emptyOutput();
      decodeToken(*this);
      if (wt.transformError) wt.decoderPhase = 2;
      if (wt.outputFill > 0) return wt.outputBuffer[wt.outputRead++];
    }
    emptyOutput();
    putDecoded(-1);  // writes out a held space
    wt.decoderPhase = 2;
  }
  if (wt.outputRead < wt.outputFill) return wt.outputBuffer[wt.outputRead++];
  return -1;
}

}  // namespace lumex
