#include "model/components/neural_mixer.h"

#include "coding/model_state.h"
#include "model/components/mixer_kernels.h"

namespace lumex {

namespace {

// logistic read from a table of its 4095 values inside the clamps: the
// mixer squashes seven sums per bit.
struct SquashTable {
  int16_t values[4095];
  SquashTable() {
    for (int d = -2047; d <= 2047; d++) values[d + 2047] = static_cast<int16_t>(logistic(d));
  }
};
const SquashTable squashTable;

inline int squash(int d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  return squashTable.values[d + 2047];
}

}  // namespace

NeuralMixer::NeuralMixer(int n, int m, int s, int w)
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
      nextLayer(nullptr),
      trainingProbability(0) {
  weightStore_.create(int64_t{inputCount} * setCount, 16);
  contextStore_.create(selectCount);
  outputStore_.create(selectCount);
  inputStore_.create(inputCount, 16);
  weights = weightStore_.data();
  contexts = contextStore_.data();
  outputs = outputStore_.data();
  inputs = inputStore_.data();
  const int64_t total = int64_t{inputCount} * setCount;
  for (int64_t i = 0; i < total; i++) weights[i] = static_cast<int16_t>(w);
  for (int i = 0; i < selectCount; i++) outputs[i] = 2048;
  if (selectCount > 1) nextLayer = new NeuralMixer(selectCount, 1, 1, 32767);
}

NeuralMixer::~NeuralMixer() { delete nextLayer; }

// Trains each selected first-layer set on the previous bit's inputs, with
// the error between the bit and the probability that set gave.
void NeuralMixer::update(int y) {
  if (contextsUsed == 6) {
    int16_t* sets[6];
    int errors[6];
    for (int i = 0; i < 6; i++) {
      sets[i] = weights + int64_t{contexts[i]} * inputCount;
      errors[i] = 7 * ((y << 12) - outputs[i]);
    }
    train6(inputs, sets, inputsUsed, errors);
  } else {
    for (int i = 0; i < contextsUsed; i++) {
      const int err = 7 * ((y << 12) - outputs[i]);
      train(inputs, weights + int64_t{contexts[i]} * inputCount, inputsUsed, err);
    }
  }
  contextsUsed = 0;
  contextBase = 0;
  inputsUsed = 0;
}

// Layer 1: one dot product per selected set; each set's own probability is
// kept for its training and a rescaled value goes on as an input of layer 2,
// which first learns from the previous bit and then gives the final mix.
int NeuralMixer::predict() {
  const int y = modelState.lastBit;
  while (inputsUsed & 7) add(0);
  NeuralMixer* t = nextLayer;
  if (!t) {
    const int32_t d = dotProduct(inputs, weights, inputsUsed);
    trainingProbability = squash(static_cast<int32_t>(15u * static_cast<uint32_t>(d)) >> 13);
    return squash(d >> 9);
  }
  train(t->inputs, t->weights, t->inputsUsed, 2 * ((y << 12) - t->trainingProbability));
  t->inputsUsed = 0;
  int32_t sums[6];
  if (contextsUsed == 6) {
    const int16_t* sets[6];
    for (int i = 0; i < 6; i++) sets[i] = weights + int64_t{contexts[i]} * inputCount;
    dotProduct6(inputs, sets, inputsUsed, sums);
  }
  for (int i = 0; i < contextsUsed; i++) {
    const int32_t d = contextsUsed == 6 ? sums[i]
                                        : dotProduct(inputs, weights + int64_t{contexts[i]} * inputCount, inputsUsed);
    const uint32_t d5 = 5u * static_cast<uint32_t>(d);
    outputs[i] = squash(static_cast<int32_t>(d5 - static_cast<uint32_t>(d / 2)) >> 8);
    t->add(static_cast<int32_t>(d5) >> 8);
  }
  return t->predict();
}

}  // namespace lumex
