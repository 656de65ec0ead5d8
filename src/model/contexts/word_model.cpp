#include "model/contexts/word_model.h"

#include <algorithm>

#include "coding/byte_permutation.h"
#include "coding/numeric.h"
#include "model/model_sizes.h"
#include "model/model_state.h"

namespace lumex {

namespace {

// Letters: the coded lower-case ASCII letters, and every byte of 128 or more
// that does not follow the escape byte.
inline bool isWordByte(uint32_t c, int32_t before) {
  return (c >= 'a' && c <= 'z') || (c >= 128 && before != kCodedEscape);
}

}  // namespace

WordModel::WordModel(MemoryMeter& meter, int level)
    : wordTable_(meter, model_sizes::wordTableBytes(level), kContextCount, ContextHashTable::kChecksumShift),
      followersOfByte_(256, 0),
      followersOfPair_(65536, 0) {}

void WordModel::beginByte(const ModelState& ms, const HistoryBuffer& history, uint32_t sentenceByteHistory) {
  updateContexts(ms, history, sentenceByteHistory);
  for (int i = 0; i < kContextCount; i++) wordTable_.set(contexts_[i]);
}

void WordModel::addBitInputs(NeuralMixer& mixer, const ModelState& ms, RandomTable& random) {
  wordTable_.mix(mixer, ms, random);
}

void WordModel::updateContexts(const ModelState& ms, const HistoryBuffer& history, uint32_t s) {
  const bool sentenceEnd = foldByte(ms);
  setWordContexts(ms);  // contexts 0..8
  // After a sentence end the next bytes see a fresh, marked word history.
  if (sentenceEnd) reseedAfterSentence();
  setPositionContexts(ms, history);  // contexts 9..21
  setShapeContexts(ms);              // contexts 22..27
  setFollowerContexts(ms, s);        // contexts 28..44
}

// Ages the 32-byte space and letter flags, then takes the byte into the
// current word, or ends the word and shifts it into the word history.
bool WordModel::foldByte(const ModelState& ms) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  if (spaceHistory_ >> 31) spaceCount -= 1;
  if (letterHistory >> 31) letterCount_ -= 1;
  spaceHistory_ <<= 1;
  letterHistory <<= 1;

  if (isWordByte(c, ms.byte2)) {
    currentWord_ = currentWord_ * 8416u + c;
    letterHistory |= 1;
    letterCount_ += 1;
    return false;
  }
  if (c == ' ' || c == '\n') {
    spaceHistory_ |= 1;
    spaceCount += 1;
    if (c == '\n') {
      prevLineStart_ = lineStart_;
      lineStart_ = ms.position - 1;
    }
  }
  if (currentWord_ == 0) return false;
  previousWord_[3] = previousWord_[2] * 43u;
  previousWord_[2] = previousWord_[1] * 47u;
  previousWord_[1] = previousWord_[0] * 53u;
  previousWord_[0] = currentWord_ * 83u;
  currentWord_ = 0;
  if (isCodedSentenceEnd(static_cast<int>(c))) {
    wordsInSentence = 0;
    return true;
  }
  wordsInSentence = std::min(63, wordsInSentence + 1);
  return false;
}

// The current word, alone and with the byte and the words before it.
void WordModel::setWordContexts(const ModelState& ms) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t w = currentWord_;
  const uint32_t w1 = previousWord_[0], w2 = previousWord_[1], w3 = previousWord_[2], w4 = previousWord_[3];
  const uint32_t m = 271u * w + c;
  uint32_t* cx = contexts_;
  cx[0] = w;
  cx[1] = w1 + m;
  cx[2] = 89u * w1 + 91u * w;
  cx[3] = m + 79u * w1 + 71u * w2;
  cx[4] = m + w2;
  cx[5] = m + w3;
  cx[6] = m + w4;
  cx[7] = m + 73u * w1 + 61u * w3;
  cx[8] = m + 67u * w2 + 59u * w3;
}

void WordModel::reseedAfterSentence() {
  previousWord_[3] = previousWord_[2] * 31u;
  previousWord_[2] = previousWord_[1] * 37u;
  previousWord_[1] = previousWord_[0] * 41u;
  previousWord_[0] = kCodedFullStop;
}

// Gapped bytes, the words of the sentence, the column with the byte above
// it in the previous line, and the space and letter counts.
void WordModel::setPositionContexts(const ModelState& ms, const HistoryBuffer& history) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t f = ms.byteClassHistory;
  const uint32_t b2 = static_cast<uint32_t>(ms.byte2), b3 = static_cast<uint32_t>(ms.byte3),
                 b4 = static_cast<uint32_t>(ms.byte4), b5 = static_cast<uint32_t>(ms.byte5),
                 b6 = static_cast<uint32_t>(ms.byte6);
  uint32_t* cx = contexts_;
  cx[9] = b3 | b4 << 8;
  cx[10] = c | b3 << 8 | b5 << 16;
  cx[11] = (f & 3) == 1 ? 8u * static_cast<uint32_t>(wordsInSentence) : 0u;
  cx[12] = b2 | b4 << 8 | b6 << 16;

  column = std::min(31, ms.position - lineStart_);
  const uint32_t col = static_cast<uint32_t>(column);
  // The byte in the same column of the previous line.
  const uint32_t above = history[static_cast<int64_t>(prevLineStart_) + column];
  cx[13] = above | c << 8 | col << 16;
  cx[14] = c | col << 8;
  cx[15] = c == ' ' ? col : 0u;
  cx[16] = spaceHistory_ & 0x7FFF;
  cx[17] = spaceHistory_ & 0xFF;
  const uint32_t sc = static_cast<uint32_t>(spaceCount);
  const uint32_t lc = static_cast<uint32_t>(letterCount_);
  cx[18] = (sc >> 1) + 64u * c;
  cx[19] = (lc >> 1) + 32u * c;
  cx[20] = sc + 64u * lc + 8192u * c;
  cx[21] = sc + 64u * lc;
}

// The byte with the classes of the bytes before it.
void WordModel::setShapeContexts(const ModelState& ms) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t f = ms.byteClassHistory;
  const uint32_t r = ms.recentBytes;
  uint32_t* cx = contexts_;
  cx[22] = c + ((f << 6) & 0xFFFFFF00u);
  cx[23] = c + ((f << 6) & 0xFFFF00u);
  cx[24] = c + ((f << 6) & 0xFF00u);
  cx[25] = (r & 0xFFFF) | ((f << 12) & 0xFFFF0000u);
  cx[26] = (r & 0xFFFF) + ((f << 12) & 0xFF0000u);
  cx[27] = (r & 0xFFFFFF) + ((f << 18) & 0xFF000000u);
}

// Which bytes followed the previous byte and the previous pair, then the
// sentence history and more gapped bytes.
void WordModel::setFollowerContexts(const ModelState& ms, uint32_t s) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t f = ms.byteClassHistory;
  const uint32_t r = ms.recentBytes;
  const uint32_t b2 = static_cast<uint32_t>(ms.byte2), b4 = static_cast<uint32_t>(ms.byte4),
                 b5 = static_cast<uint32_t>(ms.byte5), b6 = static_cast<uint32_t>(ms.byte6),
                 b8 = static_cast<uint32_t>(ms.byte8);
  uint32_t* cx = contexts_;

  uint32_t& fb = followersOfByte_[b2 & 255];
  fb = (fb << 8) | c;
  uint16_t& fp = followersOfPair_[(r >> 8) & 0xFFFF];
  fp = static_cast<uint16_t>(((static_cast<uint32_t>(fp) << 8) | c) & 0xFFFF);

  const uint32_t g = (followersOfByte_[c] << 8) | c;
  cx[28] = g & 0xFFFF;
  cx[29] = g & 0xFFFFFF;
  cx[30] = g;
  const uint32_t h = (static_cast<uint32_t>(followersOfPair_[r & 0xFFFF]) << 16) | (r & 0xFFFF);
  cx[31] = h & 0xFFFFFF;
  cx[32] = h;
  cx[33] = s & 0xFF00FF;
  cx[34] = s & 0xFF0000FFu;
  cx[35] = s & 0xFFFF00;
  cx[36] = r & 0xFF00FF00u;
  cx[37] = c | b5 << 8 | 0x20000;
  cx[38] = c | b6 << 8 | 0x40000;
  cx[39] = s & 0xFF00FFFFu;
  cx[40] = b4 | b8 << 8 | 0x80000;
  cx[41] = r & 0xFFFF;
  cx[42] = f & 15;
  cx[43] = ms.nibbleHistory;
  cx[44] = ((f & 63) | 0x1400) << 7;
}

}  // namespace lumex
