// Sparse model (levels 4 to 9): coarse and gapped views of recent bytes.
#pragma once

#include <cstdint>
#include <memory>

namespace lumex {

class NeuralMixer;
class WordModel;
class ContextHashTable;
class DirectMap;

class SparseModel {
 public:
  static constexpr int kContextCount = 6;
  static constexpr int kMapCount = 9;

  SparseModel();
  ~SparseModel();
  // Once per bit, after the word model: adds 45 inputs.
  void addInputs(NeuralMixer& mixer, uint32_t sentenceByteHistory, const WordModel& word);
  // The two halves of addInputs: the bitIndex-0 step (after the word
  // model's), and the inputs of every bit.
  void beginByte(uint32_t sentenceByteHistory, const WordModel& word);
  void addBitInputs(NeuralMixer& mixer);

  // The byte-boundary step without the tables: computes the 6 hashed
  // contexts and the 9 direct-map contexts (before the map's own masking)
  // from modelState and the word model's state.
  void updateContexts(uint32_t sentenceByteHistory, const WordModel& word);
  const uint32_t* contexts() const { return contexts_; }
  const uint32_t* mapContexts() const { return mapContexts_; }

  // Entry counts of the direct maps, in the order they add their inputs.
  static const int kMapEntries[kMapCount];

 private:
  void createTables();

  std::unique_ptr<ContextHashTable> sparseTable_;
  // byteMap1..4, letterMap, shapeMap, classMap, sentenceMap, spaceColumnMap.
  std::unique_ptr<DirectMap> maps_[kMapCount];
  uint32_t contexts_[kContextCount] = {};
  uint32_t mapContexts_[kMapCount] = {};
};

}  // namespace lumex
