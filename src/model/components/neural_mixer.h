// Two-layer gated neural mixer. The first layer holds many weight sets; the
// hub selects six of them per bit by small contexts, each gives a dot product
// with the inputs, and the six rescaled results feed a second layer with a
// single weight set whose output is the mixed probability. Both layers learn
// online from every coded bit with saturating 16-bit integer steps.
#pragma once

#include <cstdint>
#include <memory>

#include "coding/numeric.h"
#include "model/components/mixer_kernels.h"

namespace lumex {

class NeuralMixer {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // The selection the fused six-set kernels serve in one pass.
  static constexpr int kFusedSets = 6;
  // The second layer's single set starts at this weight.
  static constexpr int kSecondLayerWeight = 32767;

  // inputs is rounded up to a multiple of 8. When selected > 1 a second layer
  // (selected inputs, 1 set, 1 selected, initial weight kSecondLayerWeight)
  // is made too. Tables are counted in meter; kernels does the arithmetic.
  NeuralMixer(MemoryMeter& meter, int inputs, int weightSets, int selected, int initialWeight,
              const MixerKernels& kernels = vectorKernels());
  NeuralMixer(const NeuralMixer&) = delete;
  NeuralMixer& operator=(const NeuralMixer&) = delete;
  NeuralMixer(NeuralMixer&&) = default;
  NeuralMixer& operator=(NeuralMixer&&) = default;

  // Stores (int16_t)x as the next input. The caller keeps inputsUsed <= inputCount.
  void add(int x) { inputs[inputsUsed++] = static_cast<int16_t>(x); }
  // Selects weight set contextBase + cx, then advances contextBase by range.
  void select(int cx, int range) {
    contexts[contextsUsed++] = contextBase + cx;
    contextBase += range;
  }
  // Starts loading the first count weights of a set that will be selected.
  void prefetchSet(int set, int count) const {
    const char* p = reinterpret_cast<const char*>(weights + int64_t{set} * inputCount);
    for (int b = 0; b < 2 * count; b += 64) __builtin_prefetch(p + b);
  }
  // Start of a bit: trains the first layer on the bit y just coded, then
  // clears inputs and selections.
  void update(int y);
  // Pads the inputs, trains the second layer on the bit y just coded and
  // returns the 12-bit probability that the next bit is 1.
  int predict(int y);

  int16_t* inputs;      // inputCount entries, 16-byte aligned
  int32_t inputsUsed;

  int32_t inputCount;   // N, a multiple of 8
  int32_t setCount;     // M
  int32_t selectCount;  // S
  int16_t* weights;     // N * M, set k at k * N
  int32_t* contexts;    // S selected set numbers
  int32_t contextsUsed;
  int32_t contextBase;
  int32_t* outputs;     // S 12-bit probabilities, kept for training
  std::unique_ptr<NeuralMixer> nextLayer;
  int32_t trainingProbability;

 private:
  MixerKernels kernels_;
  CountedArray<int16_t> weightStore_;
  CountedArray<int32_t> contextStore_;
  CountedArray<int32_t> outputStore_;
  CountedArray<int16_t> inputStore_;
};

}  // namespace lumex
