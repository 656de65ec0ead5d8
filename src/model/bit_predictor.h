// The top of the model: advances ModelState by each coded bit, has the model
// hub predict the next bit, and refines that through six secondary
// estimators.
#pragma once

#include <cstdint>

#include "coding/numeric.h"
#include "model/contexts/model_hub.h"
#include "model/model_sizes.h"
#include "model/secondary_estimator.h"

namespace lumex {

struct ModelState;

// The byte-level part of the predictor's update: stores byte c in the history
// buffer, applies the rate changes and advances the byte, class and nibble
// histories. Called when partialByte reaches 256.
void completeByte(ModelState& ms, HistoryBuffer& history, int c);

// The six estimators behind the mixer (docs/MODEL.md), in the order of
// creation; their sizes are their numbers of contexts.
struct EstimatorChain {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  static constexpr const int (&kSizes)[6] = model_sizes::kEstimatorRows;
  explicit EstimatorChain(MemoryMeter& meter)
      : e1(meter, kSizes[0]), e2(meter, kSizes[1]), e3(meter, kSizes[2]), e4(meter, kSizes[3]),
        e5(meter, kSizes[4]), e6(meter, kSizes[5]) {}
  SecondaryEstimator e1;  // the hub's probability by partialByte
  SecondaryEstimator e2;  // the hub's probability by recent near misses
  SecondaryEstimator e3;  // the hub's probability by the marked byte history
  SecondaryEstimator e4;  // E1's blend by the last byte and older marked bytes
  SecondaryEstimator e5;  // E2's output by the marked class history
  SecondaryEstimator e6;  // E4's output by the last marked byte and the confidence
};

// The contexts of E2 to E6 for the bit to come, from ModelState, with their
// byte-level parts kept for the byte at position (-1: none yet).
struct EstimatorContexts {
  int ctx2 = 0, ctx3 = 0, ctx4 = 0, ctx5 = 0, ctx6 = 0;
  int32_t position = -1;
  uint32_t byte3 = 0, byte4 = 0, byte5 = 0, byte5Hash = 0, byte6 = 0, byte6Hash = 0;
  void takeBit(const ModelState& ms);
  void takeByte(const ModelState& ms);
};

class BitPredictor {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // The models and estimators of level 1..9, counted in meter.
  BitPredictor(MemoryMeter& meter, int level, const MixerKernels& kernels = vectorKernels());

  // Called after every bit, once ms.lastBit and ms.bitTarget are set;
  // probability is what the coder gave that bit being 1. Advances ms (and
  // history at a byte end), trains every model and returns the probability
  // (0..4095 of 4096) that the next bit is 1.
  int update(ModelState& ms, HistoryBuffer& history, RandomTable& random, int probability);

  EstimatorChain estimators;
  ModelHub hub;

 private:
  EstimatorContexts estimatorContexts_;
};

}  // namespace lumex
