#include "model/contexts/word_model.h"

#include <algorithm>

#include "coding/model_state.h"
#include "coding/numeric.h"
#include "model/components/context_hash_table.h"

namespace lumex {

namespace {

inline bool isSentenceMark(uint32_t c) { return c == 46 || c == 79 || c == 82; }

}  // namespace

WordModel::WordModel() : followersOfByte_(256, 0), followersOfPair_(65536, 0) {}
WordModel::~WordModel() = default;

// Per bit: at a byte boundary the state is advanced and the 45 contexts are
// hashed into the table; then every bit the table turns the contexts' bit
// histories into 6 mixer inputs each.
void WordModel::addInputs(NeuralMixer& mixer, uint32_t sentenceByteHistory) {
  if (modelState.bitIndex == 0) beginByte(sentenceByteHistory);
  addBitInputs(mixer);
}

// The table is made on first use, whichever half comes first.
void WordModel::createTable() {
  // 2^(22 + level) bytes: 2^31 at level 9, so the size is kept 64-bit.
  uint64_t bytes = uint64_t{1} << (22 + modelState.level);
  wordTable_.reset(new ContextHashTable(bytes, kContextCount, 3));
}

void WordModel::beginByte(uint32_t sentenceByteHistory) {
  if (!wordTable_) createTable();
  updateContexts(sentenceByteHistory);
  for (int i = 0; i < kContextCount; i++) wordTable_->set(contexts_[i]);
}

void WordModel::addBitInputs(NeuralMixer& mixer) {
  if (!wordTable_) createTable();
  wordTable_->mix(mixer, modelState.partialByte, modelState.lastByte, modelState.lastBit);
}

void WordModel::updateContexts(uint32_t s) {
  const ModelState& ms = modelState;
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);

  // Age the 32-byte space and letter flags.
  if (spaceHistory_ >> 31) spaceCount -= 1;
  if (letterHistory >> 31) letterCount_ -= 1;
  spaceHistory_ <<= 1;
  letterHistory <<= 1;

  // A byte of 128 or more is a letter unless it follows the byte 12.
  bool sentenceEnd = false;
  if ((c >= 97 && c <= 122) || (c >= 128 && ms.byte2 != 12)) {
    currentWord_ = currentWord_ * 8416u + c;
    letterHistory |= 1;
    letterCount_ += 1;
  } else {
    if (c == 32 || c == 10) {
      spaceHistory_ |= 1;
      spaceCount += 1;
      if (c == 10) {
        prevLineStart_ = lineStart_;
        lineStart_ = ms.position - 1;
      }
    }
    if (currentWord_ != 0) {
      // A word has just ended: shift it into the word history.
      previousWord_[3] = previousWord_[2] * 43u;
      previousWord_[2] = previousWord_[1] * 47u;
      previousWord_[1] = previousWord_[0] * 53u;
      previousWord_[0] = currentWord_ * 83u;
      currentWord_ = 0;
      if (isSentenceMark(c)) {
        sentenceEnd = true;
        wordsInSentence = 0;
      } else {
        wordsInSentence = std::min(63, wordsInSentence + 1);
      }
    }
  }

  const uint32_t w = currentWord_;
  const uint32_t w1 = previousWord_[0], w2 = previousWord_[1], w3 = previousWord_[2],
                 w4 = previousWord_[3];
  const uint32_t m = 271u * w + c;
  const uint32_t f = ms.byteClassHistory;
  const uint32_t r = ms.recentBytes;
  const uint32_t b2 = static_cast<uint32_t>(ms.byte2), b3 = static_cast<uint32_t>(ms.byte3),
                 b4 = static_cast<uint32_t>(ms.byte4), b5 = static_cast<uint32_t>(ms.byte5),
                 b6 = static_cast<uint32_t>(ms.byte6), b8 = static_cast<uint32_t>(ms.byte8);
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

  // After a sentence end the next bytes see a fresh, marked word history.
  if (sentenceEnd) {
    previousWord_[3] = previousWord_[2] * 31u;
    previousWord_[2] = previousWord_[1] * 37u;
    previousWord_[1] = previousWord_[0] * 41u;
    previousWord_[0] = 46;
  }

  cx[9] = b3 | b4 << 8;
  cx[10] = c | b3 << 8 | b5 << 16;
  cx[11] = (f & 3) == 1 ? 8u * static_cast<uint32_t>(wordsInSentence) : 0u;
  cx[12] = b2 | b4 << 8 | b6 << 16;

  column = std::min(31, ms.position - lineStart_);
  const uint32_t col = static_cast<uint32_t>(column);
  // The byte in the same column of the previous line.
  const uint32_t above = historyBuffer[static_cast<int64_t>(prevLineStart_) + column];
  cx[13] = above | c << 8 | col << 16;
  cx[14] = c | col << 8;
  cx[15] = c == 32 ? col : 0u;
  cx[16] = spaceHistory_ & 0x7FFF;
  cx[17] = spaceHistory_ & 0xFF;
  const uint32_t sc = static_cast<uint32_t>(spaceCount);
  const uint32_t lc = static_cast<uint32_t>(letterCount_);
  cx[18] = (sc >> 1) + 64u * c;
  cx[19] = (lc >> 1) + 32u * c;
  cx[20] = sc + 64u * lc + 8192u * c;
  cx[21] = sc + 64u * lc;
  cx[22] = c + ((f << 6) & 0xFFFFFF00u);
  cx[23] = c + ((f << 6) & 0xFFFF00u);
  cx[24] = c + ((f << 6) & 0xFF00u);
  cx[25] = (r & 0xFFFF) | ((f << 12) & 0xFFFF0000u);
  cx[26] = (r & 0xFFFF) + ((f << 12) & 0xFF0000u);
  cx[27] = (r & 0xFFFFFF) + ((f << 18) & 0xFF000000u);

  // Which bytes followed the previous byte and the previous pair.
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
