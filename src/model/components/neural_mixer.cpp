#include "model/components/neural_mixer.h"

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
      contextBase(0),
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
}

// Trains each selected first-layer set on the previous bit's inputs, with
// the error between the bit and the probability that set gave.
void NeuralMixer::update(int y) {
  if (contextsUsed == kFusedSets) {
    int16_t* sets[kFusedSets];
    int errors[kFusedSets];
    for (int i = 0; i < kFusedSets; i++) {
      sets[i] = weights + int64_t{contexts[i]} * inputCount;
      errors[i] = kFirstLayerRate * error(y, outputs[i]);
    }
    kernels_.train6(inputs, sets, inputsUsed, errors);
  } else {
    for (int i = 0; i < contextsUsed; i++) {
      const int err = kFirstLayerRate * error(y, outputs[i]);
      kernels_.train(inputs, weights + int64_t{contexts[i]} * inputCount, inputsUsed, err);
    }
  }
  contextsUsed = 0;
  contextBase = 0;
  inputsUsed = 0;
}

// Layer 1: one dot product per selected set; each set's own probability is
// kept for its training and a rescaled value goes on as an input of layer 2,
// which first learns from the previous bit and then gives the final mix.
int NeuralMixer::predict(int y) {
  while (inputsUsed & 7) add(0);
  NeuralMixer* t = nextLayer.get();
  if (!t) {
    const int32_t d = kernels_.dotProduct(inputs, weights, inputsUsed);
    trainingProbability = logistic(static_cast<int32_t>(15u * static_cast<uint32_t>(d)) >> 13);
    return logistic(d >> 9);
  }
  kernels_.train(t->inputs, t->weights, t->inputsUsed, kSecondLayerRate * error(y, t->trainingProbability));
  t->inputsUsed = 0;
  int32_t sums[kFusedSets];
  if (contextsUsed == kFusedSets) {
    const int16_t* sets[kFusedSets];
    for (int i = 0; i < kFusedSets; i++) sets[i] = weights + int64_t{contexts[i]} * inputCount;
    kernels_.dotProduct6(inputs, sets, inputsUsed, sums);
  }
  for (int i = 0; i < contextsUsed; i++) {
    const int32_t d = contextsUsed == kFusedSets
                          ? sums[i]
                          : kernels_.dotProduct(inputs, weights + int64_t{contexts[i]} * inputCount, inputsUsed);
    const uint32_t d5 = 5u * static_cast<uint32_t>(d);
    outputs[i] = logistic(static_cast<int32_t>(d5 - static_cast<uint32_t>(d / 2)) >> 8);
    t->add(static_cast<int32_t>(d5) >> 8);
  }
  return t->predict(y);
}

}  // namespace lumex
