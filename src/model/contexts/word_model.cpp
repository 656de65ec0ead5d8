#include "model/contexts/word_model.h"

#include <algorithm>

#include "coding/byte_permutation.h"
#include "coding/numeric.h"
#include "model/model_hashes.h"
#include "model/model_sizes.h"
#include "model/model_state.h"

namespace lumex {

namespace {

// Tags on the values of three gapped-byte contexts and of the class context.
constexpr uint32_t kGap5Tag = 0x20000;
constexpr uint32_t kGap6Tag = 0x40000;
constexpr uint32_t kGap4And8Tag = 0x80000;
constexpr uint32_t kClassesTag = 0x1400;
// The column and the words of a sentence are counted up to these.
constexpr int kMaxColumn = 31;
constexpr int kMaxWordsInSentence = 63;
// A word-count context scales the count by this.
constexpr uint32_t kWordsInSentenceStep = 8;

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
  setWordContexts(ms);  // kWord .. kWordByteW2W3
  // After a sentence end the next bytes see a fresh, marked word history.
  if (sentenceEnd) reseedAfterSentence();
  setPositionContexts(ms, history);  // kGap3And4 .. kCounts
  setShapeContexts(ms);              // kByteClasses12 .. kTripleClasses4
  setFollowerContexts(ms, s);        // kByteFollowers1 .. kClasses3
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
    currentWord_ = currentWord_ * hashes::kWordLetter + c;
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
  previousWord_[3] = previousWord_[2] * hashes::kWordAge[3];
  previousWord_[2] = previousWord_[1] * hashes::kWordAge[2];
  previousWord_[1] = previousWord_[0] * hashes::kWordAge[1];
  previousWord_[0] = currentWord_ * hashes::kWordAge[0];
  currentWord_ = 0;
  if (isCodedSentenceEnd(static_cast<int>(c))) {
    wordsInSentence = 0;
    return true;
  }
  wordsInSentence = std::min(kMaxWordsInSentence, wordsInSentence + 1);
  return false;
}

// The current word, alone and with the byte and the words before it.
void WordModel::setWordContexts(const ModelState& ms) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t w = currentWord_;
  const uint32_t w1 = previousWord_[0], w2 = previousWord_[1], w3 = previousWord_[2], w4 = previousWord_[3];
  using namespace hashes;
  const uint32_t m = kWordByte * w + c;
  uint32_t* cx = contexts_;
  cx[kWord] = w;
  cx[kWordByteAndW1] = w1 + m;
  cx[kW1AndWord] = kPrevWordAndWord[0] * w1 + kPrevWordAndWord[1] * w;
  cx[kWordByteW1W2] = m + kWords12[0] * w1 + kWords12[1] * w2;
  cx[kWordByteW2] = m + w2;
  cx[kWordByteW3] = m + w3;
  cx[kWordByteW4] = m + w4;
  cx[kWordByteW1W3] = m + kWords13[0] * w1 + kWords13[1] * w3;
  cx[kWordByteW2W3] = m + kWords23[0] * w2 + kWords23[1] * w3;
}

void WordModel::reseedAfterSentence() {
  previousWord_[3] = previousWord_[2] * hashes::kSentenceAge[2];
  previousWord_[2] = previousWord_[1] * hashes::kSentenceAge[1];
  previousWord_[1] = previousWord_[0] * hashes::kSentenceAge[0];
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
  cx[kGap3And4] = b3 | b4 << 8;
  cx[kByteGap3And5] = c | b3 << 8 | b5 << 16;
  cx[kWordsInSentence] = (f & 3) == 1 ? kWordsInSentenceStep * static_cast<uint32_t>(wordsInSentence) : 0u;
  cx[kGap2And4And6] = b2 | b4 << 8 | b6 << 16;

  column = std::min(kMaxColumn, ms.position - lineStart_);
  const uint32_t col = static_cast<uint32_t>(column);
  // The byte in the same column of the previous line.
  const uint32_t above = history[static_cast<int64_t>(prevLineStart_) + column];
  cx[kColumnAbove] = above | c << 8 | col << 16;
  cx[kByteAndColumn] = c | col << 8;
  cx[kSpaceColumn] = c == ' ' ? col : 0u;
  cx[kSpaces15] = spaceHistory_ & 0x7FFF;
  cx[kSpaces8] = spaceHistory_ & 0xFF;
  const uint32_t sc = static_cast<uint32_t>(spaceCount);
  const uint32_t lc = static_cast<uint32_t>(letterCount_);
  cx[kSpaceCountAndByte] = (sc >> 1) + 64u * c;
  cx[kLetterCountAndByte] = (lc >> 1) + 32u * c;
  cx[kCountsAndByte] = sc + 64u * lc + 8192u * c;
  cx[kCounts] = sc + 64u * lc;
}

// The byte with the classes of the bytes before it.
void WordModel::setShapeContexts(const ModelState& ms) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t f = ms.byteClassHistory;
  const uint32_t r = ms.recentBytes;
  uint32_t* cx = contexts_;
  cx[kByteClasses12] = c + ((f << 6) & 0xFFFFFF00u);
  cx[kByteClasses8] = c + ((f << 6) & 0xFFFF00u);
  cx[kByteClasses4] = c + ((f << 6) & 0xFF00u);
  cx[kPairClasses8] = (r & 0xFFFF) | ((f << 12) & 0xFFFF0000u);
  cx[kPairClasses4] = (r & 0xFFFF) + ((f << 12) & 0xFF0000u);
  cx[kTripleClasses4] = (r & 0xFFFFFF) + ((f << 18) & 0xFF000000u);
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
  cx[kByteFollowers1] = g & 0xFFFF;
  cx[kByteFollowers2] = g & 0xFFFFFF;
  cx[kByteFollowers3] = g;
  const uint32_t h = (static_cast<uint32_t>(followersOfPair_[r & 0xFFFF]) << 16) | (r & 0xFFFF);
  cx[kPairFollowers1] = h & 0xFFFFFF;
  cx[kPairFollowers2] = h;
  cx[kSentence02] = s & 0xFF00FF;
  cx[kSentence03] = s & 0xFF0000FFu;
  cx[kSentence12] = s & 0xFFFF00;
  cx[kGap2And4] = r & 0xFF00FF00u;
  cx[kByteAndGap5] = c | b5 << 8 | kGap5Tag;
  cx[kByteAndGap6] = c | b6 << 8 | kGap6Tag;
  cx[kSentence013] = s & 0xFF00FFFFu;
  cx[kGap4And8] = b4 | b8 << 8 | kGap4And8Tag;
  cx[kPair] = r & 0xFFFF;
  cx[kClasses2] = f & 15;
  cx[kNibbles] = ms.nibbleHistory;
  cx[kClasses3] = ((f & 63) | kClassesTag) << 7;
}

}  // namespace lumex
