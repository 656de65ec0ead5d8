// Word model (levels 4 to 9): word, sentence, column and follower contexts.
#pragma once

#include <cstdint>
#include <vector>

#include "model/components/context_hash_table.h"

namespace lumex {

class NeuralMixer;
struct ModelState;

// The word model's contexts, in the order they are set. w is the current
// word, w1..w4 the words before it, c the last byte, gapN the byte N back,
// f the byte classes, s the sentence byte history (byte 0 the newest).
enum WordContext : int {
  kWord,            // w
  kWordByteAndW1,   // w1 + (w, c)
  kW1AndWord,       // w1 and w
  kWordByteW1W2,    // (w, c), w1 and w2
  kWordByteW2,
  kWordByteW3,
  kWordByteW4,
  kWordByteW1W3,
  kWordByteW2W3,
  kGap3And4,        // 9
  kByteGap3And5,
  kWordsInSentence,  // after a letter only
  kGap2And4And6,
  kColumnAbove,      // the byte above in the previous line, c, the column
  kByteAndColumn,
  kSpaceColumn,      // the column at a space
  kSpaces15,         // the space flags of the last 15 bytes
  kSpaces8,
  kSpaceCountAndByte,
  kLetterCountAndByte,  // 19
  kCountsAndByte,
  kCounts,
  kByteClasses12,    // c, the classes of the 12 bytes before it
  kByteClasses8,
  kByteClasses4,
  kPairClasses8,     // the last two bytes, the classes of the 8 before them
  kPairClasses4,
  kTripleClasses4,
  kByteFollowers1,   // c and the last byte that followed c before
  kByteFollowers2,   // 29
  kByteFollowers3,
  kPairFollowers1,   // the last pair and the last byte that followed it
  kPairFollowers2,
  kSentence02,       // s bytes 0 and 2
  kSentence03,
  kSentence12,
  kGap2And4,
  kByteAndGap5,
  kByteAndGap6,
  kSentence013,      // 39
  kGap4And8,
  kPair,
  kClasses2,         // the classes of the last two bytes
  kNibbles,          // the high nibbles of the last eight bytes
  kClasses3,         // the classes of the last three bytes
  kWordContextCount  // 45
};

class WordModel {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  static constexpr int kContextCount = kWordContextCount;
  static constexpr int kInputs = kContextCount * ContextHashTable::kInputsWithChecksum;  // 270
  static_assert(kContextCount == 45, "the word contexts");

  // The table: model_sizes::wordTableBytes(level) (2^31 at level 9),
  // counted in meter.
  WordModel(MemoryMeter& meter, int level);

  // At bitIndex 0, before any table mixes: updates the state with the byte
  // just completed and sets the 45 contexts. The hub calls beginByte of
  // every model early, so that the table lookups it starts can arrive while
  // the other models work.
  void beginByte(const ModelState& ms, const HistoryBuffer& history, uint32_t sentenceByteHistory);
  // Every bit: the table turns the contexts' bit histories into 270 inputs.
  void addBitInputs(NeuralMixer& mixer, const ModelState& ms, RandomTable& random);

  // The byte-boundary step without the table: folds the byte just
  // completed (ms.lastByte) into the word, space, letter, line and follower
  // state and computes the 45 context values into contexts().
  void updateContexts(const ModelState& ms, const HistoryBuffer& history, uint32_t sentenceByteHistory);
  const uint32_t* contexts() const { return contexts_; }

  // Read by the hub's weight-set selection and by the sparse model.
  uint32_t letterHistory = 0;
  int32_t spaceCount = 0;
  int32_t wordsInSentence = 0;
  int32_t column = 0;

  // Word and line state, readable for tests.
  uint32_t currentWord() const { return currentWord_; }
  uint32_t spaceHistory() const { return spaceHistory_; }
  int32_t letterCount() const { return letterCount_; }
  int32_t lineStart() const { return lineStart_; }
  int32_t prevLineStart() const { return prevLineStart_; }
  uint32_t followersOfByte(int b) const { return followersOfByte_[b]; }
  uint16_t followersOfPair(int pair) const { return followersOfPair_[pair]; }

 private:
  // The steps of updateContexts, in order. foldByte returns whether the
  // byte ended a sentence.
  bool foldByte(const ModelState& ms);
  void setWordContexts(const ModelState& ms);
  void reseedAfterSentence();
  void setPositionContexts(const ModelState& ms, const HistoryBuffer& history);
  void setShapeContexts(const ModelState& ms);
  void setFollowerContexts(const ModelState& ms, uint32_t sentenceByteHistory);

  ContextHashTable wordTable_;
  uint32_t currentWord_ = 0;
  uint32_t previousWord_[4] = {0, 0, 0, 0};  // previousWord1..previousWord4
  uint32_t spaceHistory_ = 0;
  int32_t letterCount_ = 0;
  int32_t lineStart_ = -2;
  int32_t prevLineStart_ = -3;
  std::vector<uint32_t> followersOfByte_;  // 256 entries
  std::vector<uint16_t> followersOfPair_;  // 65536 entries
  uint32_t contexts_[kContextCount] = {};
};

}  // namespace lumex
