// The model hub: once per coded bit it trains the mixer on the bit just
// coded, has every context model add its inputs in a fixed order, selects six
// weight sets by small contexts and returns the mixed probability.
#pragma once

#include <cstdint>
#include <memory>

#include "model/components/context_hash_table.h"
#include "model/components/neural_mixer.h"
#include "model/components/run_map.h"
#include "model/contexts/low_order_model.h"
#include "model/contexts/match_model.h"
#include "model/contexts/sparse_model.h"
#include "model/contexts/word_model.h"

namespace lumex {

class ModelHub {
 public:
  ModelHub();
  ~ModelHub();
  ModelHub(const ModelHub&) = delete;
  ModelHub& operator=(const ModelHub&) = delete;

  // Called once per bit after ModelState has been advanced; returns the
  // 12-bit probability that the next bit is 1.
  int predictNext();

  // Everything below is created on the first call of predictNext.
  std::unique_ptr<ContextHashTable> orderTable;  // orders 3, 4, 5, 6, 8, 13 and 0
  std::unique_ptr<RunMap> runMap7;
  std::unique_ptr<RunMap> runMap9;
  std::unique_ptr<RunMap> runMap11;
  std::unique_ptr<NeuralMixer> mixer;
  MatchModel match;
  std::unique_ptr<WordModel> word;  // level 4 and above only
  std::unique_ptr<SparseModel> sparse;
  std::unique_ptr<LowOrderModel> lowOrder;

  uint32_t orderHash[14] = {};
  uint32_t sentenceByteHistory = 0;
  int32_t contextOrder = 0;

 private:
  void create();
  void weightSetContexts(int o, int cx[6]) const;
  bool created_ = false;
};

// The process-wide hub used by the bit predictor.
ModelHub& modelHub();

}  // namespace lumex
