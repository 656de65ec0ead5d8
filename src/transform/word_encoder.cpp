#include "transform/word_encoder.h"

#include <cstring>

#include "transform/dictionary_loader.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

inline bool isAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lower-cases a stored letter with the tables of pair 0, the dictionary's
// own alphabet.
inline uint8_t lowerInPairZero(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return static_cast<uint8_t>(b + 32);
  const int32_t p = wordTransform.upperPos[0][b];
  if (p > 0) return static_cast<uint8_t>(wordTransform.lowerChar[0][p & 0xFF]);
  return b;
}

// The index of the word of n bytes whose hash is h, probing the same three
// slots as findWord; -1 when it is not in the table.
int32_t lookupHashed(uint32_t h, const uint8_t* bytes, int32_t n) {
  const WordTransform& wt = wordTransform;
  if (!wt.wordHash || !wt.words || !wt.wordLengths) return -1;
  const uint32_t slots[3] = {wordSlot1(h), wordSlot2(h, n), wordSlot3(h, n)};
  for (uint32_t s : slots) {
    const uint32_t index = wt.wordHash[s];
    if (index == 0) return -1;
    if (index > static_cast<uint32_t>(wt.maxWords)) continue;
    const uint8_t* w = wt.words[index];
    if (w && wt.wordLengths[index] == n && std::memcmp(w, bytes, static_cast<size_t>(n)) == 0) {
      return static_cast<int32_t>(index);
    }
  }
  return -1;
}

}  // namespace

uint32_t wordHashValue(const uint8_t* bytes, int32_t len) {
  return wordSlot1(wordHashOf(bytes, len));
}

void encodeWords(FILE* in, FILE* out, int32_t n) {
  WordEncoder encoder(in, out, n);
  encoder.run();
}

// One character of input: a byte, or with foldUtf8 a C2/C3 pair folded into
// 0x80..0xFF. Any other high byte clears foldUtf8 and asks for a restart.
int WordEncoder::readChar() {
  int c = getc(in_);
  charsRead_++;
  if (c > 0x7F && (wordTransform.transformOptions & kFoldUtf8)) {
    if (c == 0xC2 || c == 0xC3) {
      const int d = getc(in_);
      if (d >= 0x80 && d <= 0xBF) return (c - 0xC2) * 64 + d;
    }
    wordTransform.transformOptions &= ~kFoldUtf8;
    wordTransform.restartRequested = true;
  }
  return c;
}

void WordEncoder::append(int stored) {
  wordBuffer_[wordLength_++] = static_cast<uint8_t>(stored);
  if (wordLength_ == kMaxWordLength) flushWord();
}

/*
 * Main loop: every input character passes once through the classification
 * below (reserved byte, lower-case letter, upper-case letter, anything else);
 * letters gather in wordBuffer_ until a character of another class or case
 * ends the word, which flushWord then writes as codeword or literal.
 */
void WordEncoder::run() {
  WordTransform& wt = wordTransform;
  const int32_t r = wt.charsetRow;
  const int32_t* lowPos = lowerPosOf(r);
  const int32_t* upPos = upperPosOf(r);

  wordLength_ = 0;
  caseState_ = 0;
  previousChar_ = 0;
  int c = readChar();
  charsRead_ = 0;
  if (std::feof(in_)) {
    if (!wt.restartRequested) finishWords();
    return;
  }
  for (;;) {
    if (wt.restartRequested || wt.transformError) return;
    const int b = c & 0xFF;  // c is a character 0..255 here
    if (wt.reservedByte[b]) {
      flushWord();
      putc(kEscapeCode, out_);
      putc(b, out_);
      previousChar_ = b;
      c = readChar();
    } else if ((b >= 'a' && b <= 'z') || lowPos[b] > 0) {
      const int p = lowPos[b];
      handleLower(r > 0 && p > 0 ? wt.lowerChar[0][p & 0xFF] : b);
      c = readChar();
    } else if ((b >= 'A' && b <= 'Z') || upPos[b] > 0) {
      const int p = upPos[b];
      handleUpper(r > 0 && p > 0 ? wt.upperChar[0][p & 0xFF] : b);
      c = readChar();
    } else {
      flushWord();
      const int next = readChar();
      handleOther(b, next);
      c = next;
    }
    if (std::feof(in_)) {
      if (!wt.restartRequested) finishWords();
      return;
    }
  }
}

void WordEncoder::handleLower(int stored) {
  if (wordLength_ == 0) {
    caseState_ = 0;
    append(stored);
  } else if (caseState_ == 2) {
    flushWord();
    if (wordTransform.transformOptions & kCodeCapitals) putc(kBreakCode, out_);
    caseState_ = 0;
    append(stored);
  } else {
    append(stored);
  }
  previousChar_ = stored;
}

void WordEncoder::handleUpper(int stored) {
  if (wordLength_ == 0) {
    caseState_ = 1;
    append(stored);
  } else if (caseState_ == 1 && wordLength_ == 1) {
    caseState_ = 2;
    append(stored);
  } else if (caseState_ == 2) {
    append(stored);
  } else {
    flushWord();
    caseState_ = 1;
    append(stored);
  }
  previousChar_ = stored;
}

// A character that is neither reserved nor a letter; the word before it has
// been flushed and next is the look-ahead character.
void WordEncoder::handleOther(int c, int next) {
  const int32_t options = wordTransform.transformOptions;
  if ((options & kPadPunctuation) && c > 32) {
    if (isAsciiLetter(previousChar_)) {
      if (charsRead_ < n_) {
        putc(' ', out_);
        putc(kJoinCode, out_);
      }
      putc(c, out_);
    } else if (next >= 'a' && next <= 'z') {
      putc(c, out_);
      putc(kBreakCode, out_);
      putc(' ', out_);
    } else {
      putc(c, out_);
    }
  } else {
    putc(c, out_);
  }
  previousChar_ = c;
}

void WordEncoder::flushWord() {
  if (wordLength_ == 0) return;
  const WordTransform& wt = wordTransform;
  const int32_t options = wt.transformOptions;

  int caseCode = 0;
  if (options & kCodeCapitals) {
    if (caseState_ == 1) {
      caseCode = kCapitalCode;
      wordBuffer_[0] = lowerInPairZero(wordBuffer_[0]);
    } else if (caseState_ == 2) {
      caseCode = kUpperCode;
      for (int32_t i = 0; i < wordLength_; i++) wordBuffer_[i] = lowerInPairZero(wordBuffer_[i]);
    }
  }

  int32_t found = -1, prefix = -1, suffix = -1, matchLength = 0;
  if (options & kUseDictionary) {
    found = findWord(wordBuffer_, wordLength_);
    if (found < 0 && (options & kPartialMatches)) {
      prefix = findLongestPrefix(wordBuffer_, wordLength_, matchLength);
      if (prefix < 0) suffix = findLongestSuffix(wordBuffer_, wordLength_, matchLength);
    }
  }

  if (caseCode) putc(caseCode, out_);
  if (found >= 0) {
    writeCodeword(found);
  } else if (prefix >= 0) {
    writeCodeword(prefix);
    writeLiteral(wordBuffer_ + matchLength, wordLength_ - matchLength);
  } else if (suffix >= 0) {
    writeLiteral(wordBuffer_, wordLength_ - matchLength);
    writeCodeword(suffix);
  } else {
    writeLiteral(wordBuffer_, wordLength_);
  }
  wordLength_ = 0;
}

int32_t WordEncoder::findLongestPrefix(const uint8_t* bytes, int32_t len, int32_t& matchLength) {
  const int32_t shortest = wordTransform.partialBase + 2;
  int32_t best = -1;
  uint32_t h = 0;
  int32_t hashed = 0;
  for (int32_t l = shortest; l < len; l++) {
    while (hashed < l) h = extendWordHash(h, bytes[hashed++]);
    const int32_t index = lookupHashed(h, bytes, l);
    if (index >= 0) {
      best = index;
      matchLength = l;
    }
  }
  return best;
}

int32_t WordEncoder::findLongestSuffix(const uint8_t* bytes, int32_t len, int32_t& matchLength) {
  const int32_t shortest = wordTransform.partialBase + 1;
  if (len - 1 < shortest || len > kMaxWordLength) return -1;
  // suffixHash[l] is the hash of the last l bytes: each step puts one more
  // byte in front, weighted by 23^(l-1).
  uint32_t suffixHash[kMaxWordLength + 1];
  uint32_t weight = 1;
  suffixHash[0] = 0;
  for (int32_t l = 1; l < len; l++) {
    suffixHash[l] = suffixHash[l - 1] + weight * bytes[len - l];
    weight *= 23u;
  }
  for (int32_t l = len - 1; l >= shortest; l--) {
    const int32_t index = lookupHashed(suffixHash[l], bytes + (len - l), l);
    if (index >= 0) {
      matchLength = l;
      return index;
    }
  }
  return -1;
}

// Code number c = index - 1 by symbol ranks: 0..79 one symbol; 80..3919 two
// (80 + (c-80)/80, (c-80)%80); 3920..44879 three (112 + t/2560,
// 80 + t%2560/80, t%80 with t = c - 3920).
void WordEncoder::writeCodeword(int32_t index) {
  const int32_t* symbol = wordTransform.symbolByte;
  const int32_t c = index - 1;
  if (c < 80) {
    putc(symbol[c & 0xFF] & 0xFF, out_);
  } else if (c < 3920) {
    const int32_t t = c - 80;
    putc(symbol[80 + t / 80] & 0xFF, out_);
    putc(symbol[t % 80] & 0xFF, out_);
  } else {
    const int32_t t = c - 3920;
    putc(symbol[(112 + t / 2560) & 0xFF] & 0xFF, out_);
    putc(symbol[80 + (t % 2560) / 80] & 0xFF, out_);
    putc(symbol[t % 80] & 0xFF, out_);
  }
}

void WordEncoder::writeLiteral(const uint8_t* bytes, int32_t len) {
  const WordTransform& wt = wordTransform;
  const int32_t r = wt.charsetRow;
  if (r <= 0) {
    for (int32_t i = 0; i < len; i++) putc(bytes[i], out_);
    return;
  }
  const int32_t* lowChar = lowerCharOf(r);
  const int32_t* upChar = upperCharOf(r);
  for (int32_t i = 0; i < len; i++) {
    int b = bytes[i];
    const int32_t lp = wt.lowerPos[0][b];
    const int32_t up = wt.upperPos[0][b];
    if (lp > 0) {
      b = lowChar[lp & 0xFF];
    } else if (up > 0) {
      b = upChar[up & 0xFF];
    }
    putc(b & 0xFF, out_);
  }
}

}  // namespace lumex
