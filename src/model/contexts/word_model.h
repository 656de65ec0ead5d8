// Word model (levels 4 to 9): word, sentence, column and follower contexts.
#pragma once

#include <cstdint>

namespace lumex {

class NeuralMixer;

class WordModel {
 public:
  WordModel();
  ~WordModel();
  // Once per bit: at bitIndex 0 updates its state and sets its 45 contexts,
  // then adds 270 inputs.
  void addInputs(NeuralMixer& mixer, uint32_t sentenceByteHistory);

  // Read by the hub's weight-set selection and by the sparse model.
  uint32_t letterHistory = 0;
  int32_t spaceCount = 0;
  int32_t wordsInSentence = 0;
  int32_t column = 0;
};

}  // namespace lumex
