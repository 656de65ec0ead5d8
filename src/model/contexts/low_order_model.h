// Low-order model (levels 4 to 9): short contexts in five small tables.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lumex {

class NeuralMixer;
class ContextHashTable;

class LowOrderModel {
 public:
  static constexpr int kTableCount = 5;
  static constexpr int kContextCount = 17;
  // Size in bytes and context count of each table, whatever the level.
  static const int kTableBytes[kTableCount];
  static const int kTableContexts[kTableCount];

  LowOrderModel();
  ~LowOrderModel();
  // Once per bit, last of all models: adds 85 inputs.
  void addInputs(NeuralMixer& mixer);
  // The two halves of addInputs: the bitIndex-0 step and the inputs of
  // every bit.
  void beginByte();
  void addBitInputs(NeuralMixer& mixer);

  // The byte-boundary step without the tables: computes the 17 contexts,
  // table by table, and records the byte and pair just seen.
  void updateContexts();
  const uint32_t* contexts() const { return contexts_; }

  // Logarithmic quantisation of a distance: about 16 * log2(d), 0..511.
  static uint32_t quantiseDistance(uint32_t d);

 private:
  void createTables();

  std::unique_ptr<ContextHashTable> tables_[kTableCount];
  std::vector<int32_t> lastSeenByte_;  // 256 positions
  std::vector<int32_t> lastSeenPair_;  // 65536 positions
  uint32_t contexts_[kContextCount] = {};
};

}  // namespace lumex
