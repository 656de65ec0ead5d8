// Low-order model (levels 4 to 9): short contexts in five small tables.
#pragma once

#include <cstdint>
#include <vector>

#include "model/components/context_hash_table.h"
#include "model/model_sizes.h"

namespace lumex {

class NeuralMixer;
struct ModelState;

// The low-order model's contexts, table by table in the order they are set
// (c: the last byte, p: the last two, t: the last three).
enum LowOrderContext : int {
  // table 1: recency
  kByteRecency,  // c and how long ago it was seen before
  kPairRecency,  // p and how long ago it was seen before (quantised)
  // table 2
  kLowPair2,
  kLowPairCoarse2,  // p with the older byte's low nibble dropped
  kLowByte2,
  kLowNibbles4,     // the high nibbles of the last four bytes
  kLowPosition,     // the position modulo 4
  // table 3
  kLowByte3,
  kLowPair3,
  kLowMarkedClasses,  // the marked classes of the last nine bytes
  kLowTriple3,
  // table 4
  kLowPairCoarse4,
  kLowByte4,
  kLowPair4,
  // table 5
  kLowPair5,
  kLowByte5,
  kLowTriple5,
  kLowOrderContextCount
};

class LowOrderModel {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  static constexpr int kTableCount = 5;
  static constexpr int kContextCount = kLowOrderContextCount;
  // Size in bytes and context count of each table, whatever the level.
  static constexpr const int (&kTableBytes)[kTableCount] = model_sizes::kLowOrderTableBytes;
  static constexpr int kTableContexts[kTableCount] = {2, 5, 4, 3, 3};
  static constexpr int kInputs = kContextCount * ContextHashTable::kInputsWithoutChecksum;  // 85
  // The first context of each table.
  static constexpr int firstContextOf(int table) {
    int first = 0;
    for (int t = 0; t < table; t++) first += kTableContexts[t];
    return first;
  }

  // The tables are counted in meter.
  explicit LowOrderModel(MemoryMeter& meter);

  // At bitIndex 0: computes the 17 contexts and sets them, table by table.
  void beginByte(const ModelState& ms);
  // Every bit: each table adds 5 inputs per context, tables in order.
  void addBitInputs(NeuralMixer& mixer, const ModelState& ms, RandomTable& random);

  // The byte-boundary step without the tables: computes the 17 contexts,
  // table by table, and records the byte and pair just seen.
  void updateContexts(const ModelState& ms);
  const uint32_t* contexts() const { return contexts_; }

  // Logarithmic quantisation of a distance: about 16 * log2(d), 0..511.
  static uint32_t quantiseDistance(uint32_t d);

 private:
  ContextHashTable tables_[kTableCount];
  std::vector<int32_t> lastSeenByte_;  // 256 positions
  std::vector<int32_t> lastSeenPair_;  // 65536 positions
  uint32_t contexts_[kContextCount] = {};
};
static_assert(LowOrderModel::firstContextOf(LowOrderModel::kTableCount) == LowOrderModel::kContextCount,
              "the tables share out the contexts");
static_assert(LowOrderModel::firstContextOf(1) == kLowPair2 && LowOrderModel::firstContextOf(2) == kLowByte3 &&
                  LowOrderModel::firstContextOf(3) == kLowPairCoarse4 && LowOrderModel::firstContextOf(4) == kLowPair5,
              "each table's first context");

}  // namespace lumex
