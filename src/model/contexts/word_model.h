// Word model (levels 4 to 9): word, sentence, column and follower contexts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lumex {

class NeuralMixer;
class ContextHashTable;

class WordModel {
 public:
  static constexpr int kContextCount = 45;

  WordModel();
  ~WordModel();
  // Once per bit: at bitIndex 0 updates its state and sets its 45 contexts
  // (beginByte), then adds 270 inputs (addBitInputs).
  void addInputs(NeuralMixer& mixer, uint32_t sentenceByteHistory);
  // The two halves of addInputs. The hub calls beginByte of every model
  // early at bitIndex 0, so that the table lookups it starts can arrive
  // while the other models work.
  void beginByte(uint32_t sentenceByteHistory);
  void addBitInputs(NeuralMixer& mixer);

  // The byte-boundary step of addInputs without the table: folds the byte
  // just completed (modelState.lastByte) into the word, space, letter, line
  // and follower state and computes the 45 context values into contexts().
  void updateContexts(uint32_t sentenceByteHistory);
  const uint32_t* contexts() const { return contexts_; }

  // Read by the hub's weight-set selection and by the sparse model.
  uint32_t letterHistory = 0;
  int32_t spaceCount = 0;
  int32_t wordsInSentence = 0;
  int32_t column = 0;

  // Word and line state, readable for tests.
  uint32_t currentWord() const { return currentWord_; }
  uint32_t previousWord(int i) const { return previousWord_[i - 1]; }
  uint32_t spaceHistory() const { return spaceHistory_; }
  int32_t letterCount() const { return letterCount_; }
  int32_t lineStart() const { return lineStart_; }
  int32_t prevLineStart() const { return prevLineStart_; }
  uint32_t followersOfByte(int b) const { return followersOfByte_[b]; }
  uint16_t followersOfPair(int pair) const { return followersOfPair_[pair]; }

 private:
  void createTable();

  std::unique_ptr<ContextHashTable> wordTable_;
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
