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
  // The weights of set number set.
  int16_t* setWeights(int set) const { return weights + int64_t{set} * inputCount; }
  // The selection of a six-set mixer, once per bit: the weight sets numbered
  // set[0..5], whose weights setWeights gave as w[0..5].
  void selectSix(const int set[kFusedSets], int16_t* const w[kFusedSets]) {
    for (int i = 0; i < kFusedSets; i++) {
      contexts[i] = set[i];
      sets_[i] = w[i];
    }
    contextsUsed = kFusedSets;
    setsSelected_ = true;
  }
  // Starts loading the first Count weights w of a set that will be selected
  // (a constant count: the loop unrolls). Always inlined: as a call of its
  // own the compiler takes it for one without effect and drops it.
  template <int Count>
  __attribute__((always_inline)) static void prefetchSet(const int16_t* w) {
    const char* p = reinterpret_cast<const char*>(w);
    for (int b = 0; b < 2 * Count; b += 64) __builtin_prefetch(p + b);
  }
  // Start of a bit: trains the first layer on the bit y just coded, then
  // clears inputs and selections. With six selected sets and kQuietFrom
  // inputs or more the training is put off to the next predict, which does
  // it in one pass with its dot products (nothing reads the weights in
  // between); the inputs it needs stay in a second buffer while the next
  // ones are added.
  void update(int y);
  // Pads the inputs, trains the second layer on the bit y just coded and
  // returns the 12-bit probability that the next bit is 1. Only a mixer of
  // six selected sets predicts, after selectSix.
  int predict(int y);

  int16_t* inputs;      // inputCount entries, 16-byte aligned
  int32_t inputsUsed;

  int32_t inputCount;   // N, a multiple of 8
  int32_t setCount;     // M
  int32_t selectCount;  // S
  int16_t* weights;     // N * M, set k at k * N
  int32_t* contexts;    // S selected set numbers
  int32_t contextsUsed;  // 0, or kFusedSets after selectSix
  int32_t* outputs;     // S 12-bit probabilities, kept for training
  std::unique_ptr<NeuralMixer> nextLayer;
  int32_t trainingProbability;  // the second layer's, kept for its training

 private:
  int predictSix(int y, NeuralMixer& secondLayer);

  // The selected sets' weights, found by selectSix (then setsSelected_ is
  // set until the next update).
  int16_t* sets_[kFusedSets] = {};
  bool setsSelected_ = false;
  // The first layer's training put off by update (count 0: none).
  PendingTraining pending_;
  // The other input buffer of a six-set mixer (scratch, not one of the
  // model's tables: not counted), 16-byte aligned.
  std::unique_ptr<int16_t[]> spareBlock_;
  int16_t* spare_ = nullptr;
  void trainPending();
  // Up to this error (in either direction) no weight of a first-layer set
  // would move with the inputs of the last prediction; -1: not known. With
  // fewer than kQuietFrom inputs finding the sets to leave out costs more
  // than training them, and so does putting the training off.
  static constexpr int kQuietFrom = 128;
  int32_t quietError_ = -1;
  MixerKernels kernels_;
  CountedArray<int16_t> weightStore_;
  CountedArray<int32_t> contextStore_;
  CountedArray<int32_t> outputStore_;
  CountedArray<int16_t> inputStore_;
};

}  // namespace lumex
