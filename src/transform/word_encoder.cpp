#include "transform/word_encoder.h"

#include <cerrno>

#include "transform/codeword.h"
#include "transform/scratch_stream.h"
#include "transform/text_bytes.h"
#include "transform/word_transform.h"

namespace lumex {

// One byte of input, -1 at its end or after a failed read (kept).
int WordEncoder::next() {
  const int c = in_.get();
  if (c < 0) {
    if (in_.error()) {
      if (!readError_) readError_ = in_.error();
    } else {
      atEnd_ = true;
    }
  }
  return c;
}

// One character of input: a byte, or with foldUtf8 a C2/C3 pair folded into
// 0x80..0xFF. Any other high byte clears foldUtf8 and asks for a restart.
int WordEncoder::readChar() {
  int c = next();
  charsRead_++;
  if (c > 0x7F && (options_ & kFoldUtf8)) {
    if (c == 0xC2 || c == 0xC3) {
      const int d = next();
      if (d >= 0x80 && d <= 0xBF) return (c - 0xC2) * 64 + d;
    }
    options_ &= ~kFoldUtf8;
    restartRequested_ = true;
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
 * ends the word, which flushWord then writes as codeword or literal. A
 * letter of pair r > 0 is stored as the letter at its position in pair 0,
 * the dictionary's own alphabet.
 */
bool WordEncoder::run() {
  const CharsetTables& cs = t_.charsets;
  const int32_t r = cs.charsetRow;
  const int32_t* lowPos = cs.lowerPosOf(r);
  const int32_t* upPos = cs.upperPosOf(r);
  const bool* reserved = t_.symbols.reservedByte;

  wordLength_ = 0;
  caseState_ = CaseState::kLower;
  previousChar_ = 0;
  int c = readChar();
  charsRead_ = 0;
  for (;;) {
    if (readError_) return true;  // ends like the input; the caller reports it
    if (atEnd_) {
      if (!restartRequested_) flushWord();
      return !restartRequested_;
    }
    if (restartRequested_ || t_.transformError) return !restartRequested_;
    const int b = c & 0xFF;  // c is a character 0..255 here
    if (reserved[b]) {
      flushWord();
      out_.put(kEscapeCode);
      out_.put(b);
      previousChar_ = b;
      c = readChar();
    } else if (isAsciiLower(b) || lowPos[b] > 0) {
      const int p = lowPos[b];
      handleLower(r > 0 && p > 0 ? cs.lowerChar[0][p & 0xFF] : b);
      c = readChar();
    } else if (isAsciiUpper(b) || upPos[b] > 0) {
      const int p = upPos[b];
      handleUpper(r > 0 && p > 0 ? cs.upperChar[0][p & 0xFF] : b);
      c = readChar();
    } else {
      flushWord();
      const int next = readChar();
      handleOther(b, next);
      c = next;
    }
  }
}

void WordEncoder::handleLower(int stored) {
  if (wordLength_ == 0) {
    caseState_ = CaseState::kLower;
  } else if (caseState_ == CaseState::kUpper) {
    flushWord();
    if (options_ & kCodeCapitals) out_.put(kBreakCode);
    caseState_ = CaseState::kLower;
  }
  append(stored);
  previousChar_ = stored;
}

void WordEncoder::handleUpper(int stored) {
  if (wordLength_ == 0) {
    caseState_ = CaseState::kCapitalised;
  } else if (caseState_ == CaseState::kCapitalised && wordLength_ == 1) {
    caseState_ = CaseState::kUpper;
  } else if (caseState_ != CaseState::kUpper) {
    flushWord();
    caseState_ = CaseState::kCapitalised;
  }
  append(stored);
  previousChar_ = stored;
}

// A character that is neither reserved nor a letter; the word before it has
// been flushed and next is the look-ahead character.
void WordEncoder::handleOther(int c, int next) {
  if ((options_ & kPadPunctuation) && c > 32) {
    if (isAsciiLetter(previousChar_)) {
      if (charsRead_ < n_) {
        out_.put(' ');
        out_.put(kJoinCode);
      }
      out_.put(c);
    } else if (isAsciiLower(next)) {
      out_.put(c);
      out_.put(kBreakCode);
      out_.put(' ');
    } else {
      out_.put(c);
    }
  } else {
    out_.put(c);
  }
  previousChar_ = c;
}

void WordEncoder::flushWord() {
  if (wordLength_ == 0) return;
  const CharsetTables& cs = t_.charsets;

  int caseCode = 0;
  if (options_ & kCodeCapitals) {
    if (caseState_ == CaseState::kCapitalised) {
      caseCode = kCapitalCode;
      wordBuffer_[0] = cs.lowerInPairZero(wordBuffer_[0]);
    } else if (caseState_ == CaseState::kUpper) {
      caseCode = kUpperCode;
      for (int32_t i = 0; i < wordLength_; i++) wordBuffer_[i] = cs.lowerInPairZero(wordBuffer_[i]);
    }
  }

  int32_t found = -1, prefix = -1, suffix = -1, matchLength = 0;
  if (options_ & kUseDictionary) {
    found = t_.words.find(wordBuffer_, wordLength_);
    if (found < 0 && (options_ & kPartialMatches)) {
      prefix = findLongestPrefix(wordBuffer_, wordLength_, matchLength);
      if (prefix < 0) suffix = findLongestSuffix(wordBuffer_, wordLength_, matchLength);
    }
  }

  if (caseCode) out_.put(caseCode);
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

// The prefix hash is extended one byte at a time instead of recomputed.
int32_t WordEncoder::findLongestPrefix(const uint8_t* bytes, int32_t len, int32_t& matchLength) const {
  int32_t best = -1;
  uint32_t h = 0;
  int32_t hashed = 0;
  for (int32_t l = kPartialBase + 2; l < len; l++) {
    while (hashed < l) h = extendWordHash(h, bytes[hashed++]);
    const int32_t index = t_.words.findHashed(h, bytes, l);
    if (index >= 0) {
      best = index;
      matchLength = l;
    }
  }
  return best;
}

int32_t WordEncoder::findLongestSuffix(const uint8_t* bytes, int32_t len, int32_t& matchLength) const {
  const int32_t shortest = kPartialBase + 1;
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
    const int32_t index = t_.words.findHashed(suffixHash[l], bytes + (len - l), l);
    if (index >= 0) {
      matchLength = l;
      return index;
    }
  }
  return -1;
}

void WordEncoder::writeCodeword(int32_t index) {
  const int32_t* symbol = t_.symbols.symbolByte;
  const CodewordRanks ranks = codewordRanks(index - 1);
  for (int i = 0; i < ranks.count; i++) out_.put(symbol[ranks.rank[i] & 0xFF] & 0xFF);
}

void WordEncoder::writeLiteral(const uint8_t* bytes, int32_t len) {
  const int32_t r = t_.charsets.charsetRow;
  if (r <= 0) {
    for (int32_t i = 0; i < len; i++) out_.put(bytes[i]);
    return;
  }
  for (int32_t i = 0; i < len; i++) out_.put(t_.charsets.fromPairZero(bytes[i], r));
}

}  // namespace lumex
