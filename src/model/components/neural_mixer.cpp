#include "model/components/neural_mixer.h"

#include <array>
#include <cstdint>

namespace lumex {

namespace {

// Learning rates: a weight moves by about input * rate * error / 65536,
// the error being the bit (scaled to 4096) less the probability given.
constexpr int kFirstLayerRate = 7;
constexpr int kSecondLayerRate = 2;

int error(int y, int32_t probability) { return (y << kProbabilityBits) - probability; }

}  // namespace

NeuralMixer::NeuralMixer(MemoryMeter& meter, int n, int m, int s, int w, const MixerKernels& kernels)
    : inputs(nullptr),
      inputsUsed(0),
      inputCount((n + 7) & ~7),
      setCount(m),
      selectCount(s),
      weights(nullptr),
      contexts(nullptr),
      contextsUsed(0),
      outputs(nullptr),
      trainingProbability(0),
      kernels_(kernels) {
  weightStore_.create(meter, int64_t{inputCount} * setCount, 16);
  contextStore_.create(meter, selectCount);
  outputStore_.create(meter, selectCount);
  inputStore_.create(meter, inputCount, 16);
  weights = weightStore_.data();
  contexts = contextStore_.data();
  outputs = outputStore_.data();
  inputs = inputStore_.data();
  const int64_t total = int64_t{inputCount} * setCount;
  for (int64_t i = 0; i < total; i++) weights[i] = static_cast<int16_t>(w);
  for (int i = 0; i < selectCount; i++) outputs[i] = kProbabilityHalf;
  if (selectCount > 1) nextLayer.reset(new NeuralMixer(meter, selectCount, 1, 1, kSecondLayerWeight, kernels));
  if (selectCount == kFusedSets) {
    spareBlock_.reset(new int16_t[static_cast<size_t>(inputCount) + 8]());
    const uintptr_t b = reinterpret_cast<uintptr_t>(spareBlock_.get());
    spare_ = reinterpret_cast<int16_t*>((b + 15) & ~uintptr_t{15});
  }
}

void NeuralMixer::trainPending() {
  kernels_.trainSets(pending_.inputs, pending_.sets, pending_.count, pending_.n, pending_.errors);
  pending_.count = 0;
}

// Trains each selected first-layer set on the previous bit's inputs, with
// the error between the bit and the probability that set gave.
void NeuralMixer::update(int y) {
  if (pending_.count) trainPending();  // an update without a predict since the last
  // A selection this mixer did not make (its state restored from a saved
  // one) has its weights found from the set numbers.
  if (!setsSelected_) {
    for (int i = 0; i < contextsUsed && i < kFusedSets; i++) sets_[i] = setWeights(contexts[i]);
  }
  setsSelected_ = false;
  if (contextsUsed == kFusedSets && spare_ && inputsUsed >= kQuietFrom) {
    // Put off to predict; the next inputs go to the other buffer.
    PendingTraining& p = pending_;
    if (quietError_ < 0) {
      for (int i = 0; i < kFusedSets; i++) {
        p.sets[i] = sets_[i];
        p.errors[i] = kFirstLayerRate * error(y, outputs[i]);
      }
      p.count = kFusedSets;
    } else {
      // Sets whose error is within quietError_ would not change: left out.
      const uint32_t q = static_cast<uint32_t>(quietError_);
      int trained = 0;
      for (int i = 0; i < kFusedSets; i++) {
        const int err = error(y, outputs[i]);
        p.sets[trained] = sets_[i];
        p.errors[trained] = kFirstLayerRate * err;
        trained += static_cast<uint32_t>(err + quietError_) > 2 * q;
      }
      p.count = trained;
      quietError_ = -1;
    }
    p.n = inputsUsed;
    p.inputs = inputs;
    inputs = spare_;
    spare_ = const_cast<int16_t*>(p.inputs);
  } else if (contextsUsed == kFusedSets) {
    // (With fewer than kQuietFrom inputs the quiet bound is never known.)
    int errors[kFusedSets];
    for (int i = 0; i < kFusedSets; i++) errors[i] = kFirstLayerRate * error(y, outputs[i]);
    kernels_.trainSets(inputs, sets_, kFusedSets, inputsUsed, errors);
  }
  contextsUsed = 0;
  inputsUsed = 0;
}

int NeuralMixer::predict(int y) {
  while (inputsUsed & 7) add(0);
  return predictSix(y, *nextLayer);
}

// Layer 1: the six selected sets' dot products in one pass; each set's own
// probability is kept for its training and a rescaled value goes on as an
// input of layer 2 (one block of 8), which first learns from the previous
// bit and then gives the final mix. The second layer's inputs beyond the six
// are zeros, which neither train nor add anything, so its block is trained
// whole even on the first call.
int NeuralMixer::predictSix(int y, NeuralMixer& t) {
  train8(t.inputs, t.weights, kSecondLayerRate * error(y, t.trainingProbability));
  alignas(16) int32_t sums[8] = {};
  const bool quiet = inputsUsed >= kQuietFrom;
  int32_t largest = 0;
  if (pending_.count == 0 && !quiet) {
    kernels_.dotProduct6(inputs, sets_, inputsUsed, sums);
  } else {
    largest = kernels_.trainThenDot6(pending_, inputs, sets_, inputsUsed, sums, quiet);
    pending_.count = 0;
  }
  if (quiet) {
    // A weight's step is (((a * e) >> 16) + 1) >> 1 with a = sat16(2 * input)
    // and e = kFirstLayerRate * error: 0 whenever |a * e| <= 65535, which
    // holds for every input when |error| * 7 * a_max <= 65535.
    const int32_t a = largest < 16384 ? 2 * largest : 32768;
    quietError_ = a == 0 ? 65535 : 65535 / (kFirstLayerRate * a);
  }
  firstLayerResults(sums, outputs, t.inputs);
  t.inputsUsed = 8;
  const int32_t d = dotProduct8(t.inputs, t.weights);
  t.trainingProbability = squash(static_cast<int32_t>(15u * static_cast<uint32_t>(d)) >> 13);
  return squash(d >> 9);
}

}  // namespace lumex
