// Hashed context table: for each of C contexts set once per byte, keeps one
// bit-history state per bit position in 64-byte buckets of seven 7-byte slots
// (one slot serves three bit positions), plus the last byte seen after the
// context and its run length. Each bit, every context adds its inputs to the
// mixer through its own bit-history map.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "coding/numeric.h"
#include "model/components/bit_history.h"
#include "model/components/context_kernels.h"

namespace lumex {

class NeuralMixer;
struct ModelState;

struct HashBucket {
  uint16_t checksums[7];
  uint8_t recency;  // low nibble: most recent slot, high nibble: the one before (15: none)
  uint8_t slots[7][7];
};
static_assert(sizeof(HashBucket) == 64, "a bucket is one cache line");

// What the table keeps per context: byte offsets into the bucket array,
// standing for pointers, and the context's hash for the current byte.
struct ContextCursor {
  uint32_t state;  // the state byte for the bit now predicted; kNone: no state
  uint32_t slot;   // the slot found by the last lookup
  uint32_t run;    // the run pair: runCount at +0, runByte at +1
  uint32_t hash;
};
static_assert(sizeof(ContextCursor) == 16, "four 32-bit fields");

class ContextHashTable {
 public:
  // The most contexts one table takes (the word model has 45).
  static constexpr int kMaxContexts = 64;

  // Mixer inputs per context, in this order: the run input, the stretched
  // state probability st, (with checksum only) the centred probability
  // 2*p8 - 255, st signed by the state's kind, and the two inputs of a
  // deterministic state.
  static constexpr int kInputsWithChecksum = 6;
  static constexpr int kInputsWithoutChecksum = 5;
  // Position of the signed st among a context's inputs.
  static constexpr int signedStretchInput(bool withChecksum) { return withChecksum ? 3 : 2; }
  static constexpr int inputsPerContext(bool withChecksum) {
    return withChecksum ? kInputsWithChecksum : kInputsWithoutChecksum;
  }
  // The checksum shift of the tables that add the centred probability.
  static constexpr int kChecksumShift = 3;

  // sizeBytes: a power of two, 64 .. 2^31. contextCount: 1 .. kMaxContexts.
  // checksumShift: kChecksumShift, or 0 for the five-input tables. The
  // tables are counted in meter.
  // Without ownMaps the table has no bit-history maps: its owner keeps them
  // and calls stepStates and addMapInputs instead of mix.
  ContextHashTable(MemoryMeter& meter, uint64_t sizeBytes, int contextCount, int checksumShift,
                   bool ownMaps = true);
  ContextHashTable(const ContextHashTable&) = delete;
  ContextHashTable& operator=(const ContextHashTable&) = delete;
  ContextHashTable(ContextHashTable&&) = default;
  ContextHashTable& operator=(ContextHashTable&&) = default;

  // Sets the next context of the current byte; called contextCount times at
  // bitIndex 0, always in the same order, before mix.
  void set(uint32_t cx);
  // Once per bit: advances every set context's state with ms.lastBit (its
  // random draws come from random), finds the state for the bit now
  // predicted (ms.bitIndex, ms.partialByte) and adds 6 inputs per context
  // (5 when checksumShift is 0). Returns how many contexts have a nonzero
  // state for this bit.
  int mix(NeuralMixer& mixer, const ModelState& ms, RandomTable& random);

  // mix in two parts. stepStates advances the states and finds the new
  // ones (in order, with the random draws) into states[i], and the run
  // inputs into runs[i]; returns how many contexts are set. addMapInputs
  // then adds the inputs of count contexts through the maps of bank, in
  // the kernels given (vector: the AVX2 ones); states and runs hold count
  // rounded up to MapBank::kLanes entries. As the maps are apart from the
  // buckets, several tables may step first and share one addMapInputs,
  // their maps side by side in one bank. Returns the nonzero states.
  int stepStates(const ModelState& ms, RandomTable& random, uint8_t* states, int16_t* runs);
  static int addMapInputs(NeuralMixer& mixer, const ModelState& ms, const MapBank& bank, uint8_t* states,
                          const int16_t* runs, int count, bool withChecksum, bool vector);
  // The maps of count contexts in their initial state, in the arrays given.
  static MapBank allocateMaps(int count, std::unique_ptr<uint16_t[]>& probabilities,
                              std::unique_ptr<uint32_t[]>& lastStates);
  // Whether a table made now uses the vector kernels.
  static bool vectorKernelsForNewTables();

  // Read-only views for inspection.
  uint32_t contextHash(int i) const { return cursors_[i].hash; }
  const uint8_t* slotOf(int i) const { return bytes() + cursors_[i].slot; }  // last slot found
  const uint8_t* runPairOf(int i) const { return bytes() + cursors_[i].run; }  // runCount, runByte
  const HashBucket& bucket(uint32_t b) const { return buckets_[b]; }

  // Tables made after usePortableKernels(true) use the portable kernels
  // only (the results are the same; for tests). Tables made before keep
  // theirs.
  static void usePortableKernels(bool portable);
  bool vectorKernels() const { return vectorMaps_; }

  int32_t bucketMask;
  int32_t contextsSet;
  int32_t checksumShift;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(buckets_.data()); }
  // Returns the byte offset of the found or claimed slot of bucket b.
  uint32_t findSlot(uint32_t b, uint16_t checksum);
  uint16_t checksumOf(int i) const;
  // stepStates for one bit index K.
  template <int K>
  int stepAt(const ModelState& ms, RandomTable& random, uint8_t* states, int16_t* runs);

  CountedArray<HashBucket> buckets_;
  // One record per context (counted as the four arrays of 4 bytes per
  // context that it stands for).
  CountedArray<ContextCursor> cursors_;
  // Context i's bit-history map: 256 probabilities at 256 * i and its last
  // state (see MapBank).
  std::unique_ptr<uint16_t[]> probabilities_;
  std::unique_ptr<uint32_t[]> lastStates_;
  MapBank bank_{nullptr, nullptr};
  // Each context's checksum for the current byte, computed once in set.
  uint16_t checksums_[kMaxContexts] = {};
  bool vectorMaps_ = false;
  static std::atomic<bool> portableKernels_;
};

}  // namespace lumex
