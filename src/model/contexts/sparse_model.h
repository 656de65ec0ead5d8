// Sparse model (levels 4 to 9): coarse and gapped views of recent bytes.
#pragma once

#include <cstdint>

namespace lumex {

class NeuralMixer;
class WordModel;

class SparseModel {
 public:
  SparseModel();
  ~SparseModel();
  // Once per bit, after the word model: adds 45 inputs.
  void addInputs(NeuralMixer& mixer, uint32_t sentenceByteHistory, const WordModel& word);
};

}  // namespace lumex
