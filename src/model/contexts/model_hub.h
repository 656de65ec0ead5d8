// The model hub: once per coded bit it trains the mixer on the bit just
// coded, has every context model add its inputs in a fixed order, selects six
// weight sets by small contexts and returns the mixed probability.
#pragma once

#include <cstdint>
#include <optional>

#include "model/components/context_hash_table.h"
#include "model/components/neural_mixer.h"
#include "model/components/run_map.h"
#include "model/contexts/low_order_model.h"
#include "model/contexts/match_model.h"
#include "model/contexts/sparse_model.h"
#include "model/contexts/word_model.h"

namespace lumex {

struct ModelState;

// The mixer's inputs, in the order they are added each bit (docs/MODEL.md).
namespace mixer_layout {

constexpr int kBiasInputs = 1;
constexpr int kBiasValue = 64;
// The order-n table: orders 3, 4, 5, 6, 8, 13 and 0.
constexpr int kOrderContexts = 7;
constexpr int kOrderInputs = kOrderContexts * ContextHashTable::kInputsWithChecksum;  // 42
// The order-13 and order-0 contexts (the last two) weigh half again as much.
constexpr int kBoostedOrderContexts = 2;
constexpr int kRunMaps = 3;

constexpr int kBias = 0;
constexpr int kMatch = kBias + kBiasInputs;
constexpr int kOrderTable = kMatch + MatchModel::kInputs;
constexpr int kRunMapInputs = kOrderTable + kOrderInputs;
// Levels 1 to 3 stop here.
constexpr int kSmallModelInputs = kRunMapInputs + kRunMaps;  // 48
constexpr int kWordInputs = kSmallModelInputs;
constexpr int kSparseInputs = kWordInputs + WordModel::kInputs;
constexpr int kLowOrderInputs = kSparseInputs + SparseModel::kInputs;
constexpr int kFullModelInputs = kLowOrderInputs + LowOrderModel::kInputs;  // 448
static_assert(kSmallModelInputs == 48 && kFullModelInputs == 448, "the mixer's input layout");

// The fourth low-order table's contexts give no signed stretch input: those
// three inputs are zeroed after the models have added theirs.
constexpr int kUnusedLowOrderTable = 3;
constexpr int unusedInput(int j) {
  return kLowOrderInputs +
         (LowOrderModel::firstContextOf(kUnusedLowOrderTable) + j) * ContextHashTable::kInputsWithoutChecksum +
         ContextHashTable::signedStretchInput(false);
}
constexpr int kUnusedInputCount = LowOrderModel::kTableContexts[kUnusedLowOrderTable];
constexpr int kUnusedInputs[kUnusedInputCount] = {unusedInput(0), unusedInput(1), unusedInput(2)};
static_assert(kUnusedInputs[0] == 420 && kUnusedInputs[1] == 425 && kUnusedInputs[2] == 430, "the zeroed inputs");

}  // namespace mixer_layout

// The six weight sets selected per bit, each from a range of its own.
namespace weight_sets {

constexpr int kSelected = NeuralMixer::kFusedSets;
// The context order o (0..6): one less than the number of order-n contexts
// whose state is known for this bit.
constexpr int kOrders = mixer_layout::kOrderContexts;
constexpr int kBitIndices = 8;
// The number of sets in each range, from the values its context can take
// (byteSetContexts and the two after it in model_hub.cpp).
constexpr int kSizes[kSelected] = {
    kOrders * 8 * 16,  // 0: o, the space count (capped at 7), four byte classes
    kOrders * 4 * 64,  // 1: o with the last byte class, six letter flags
    kOrders * 256,     // 2: o, four byte classes
    6 * 256,           // 3: bit index (capped at 5), bits coded so far, high bits of the last two bytes
    kOrders * 256,     // 4: o, the last byte's bits and the ones coded so far
    kBitIndices * 256  // 5: bit index, letter flags and bits coded so far
};
constexpr int baseOf(int set) {
  int base = 0;
  for (int i = 0; i < set; i++) base += kSizes[i];
  return base;
}
// The first set of each range.
constexpr int kBases[kSelected] = {baseOf(0), baseOf(1), baseOf(2), baseOf(3), baseOf(4), baseOf(5)};
constexpr int kTotal = baseOf(kSelected);
static_assert(kTotal == 9856, "the weight-set ranges");

}  // namespace weight_sets

class ModelHub {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // The mixer's sets start at this weight.
  static constexpr int kInitialWeight = 512;
  // The highest order hashed: orderHash[n] is the hash of the last n bytes.
  static constexpr int kMaxOrder = 13;

  // Builds every model of the level (1..9) with its tables counted in meter.
  ModelHub(MemoryMeter& meter, int level, const MixerKernels& kernels = vectorKernels());

  // Called once per bit after ms has been advanced; returns the 12-bit
  // probability that the next bit is 1.
  int predictNext(const ModelState& ms, const HistoryBuffer& history, RandomTable& random);

  ContextHashTable orderTable;  // orders 3, 4, 5, 6, 8, 13 and 0
  RunMap runMap7;
  RunMap runMap9;
  RunMap runMap11;
  NeuralMixer mixer;
  MatchModel match;
  std::optional<WordModel> word;  // level 4 and above only
  std::optional<SparseModel> sparse;
  std::optional<LowOrderModel> lowOrder;

  uint32_t orderHash[kMaxOrder + 1] = {};
  uint32_t sentenceByteHistory = 0;
  int32_t contextOrder = 0;

 private:
  void beginByte(const ModelState& ms, const HistoryBuffer& history);
  void byteSetContexts(const ModelState& ms);
  void bitSetContexts(int k, uint32_t c0, int sets[weight_sets::kSelected]) const;
  void orderSetContexts(int k, uint32_t c0, int o, int sets[weight_sets::kSelected]) const;
  bool fullModel_;
  // The weight-set contexts' parts of the byte at position (-1: none yet).
  struct ByteSetContexts {
    int32_t position = -1;
    uint32_t set0 = 0, set1 = 0, set2 = 0, set3 = 0;
    uint32_t set3First = 0;   // set 3 at bit index 0
    uint32_t set3Second = 0;  // added at bit index 1
    uint32_t lastByte = 0;    // blank-folded
    uint32_t letters = 0;
  } byteSets_;
};

}  // namespace lumex
