// Hashed context table: for each of C contexts set once per byte, keeps one
// bit-history state per bit position in 64-byte buckets of seven 7-byte slots
// (one slot serves three bit positions), plus the last byte seen after the
// context and its run length. Each bit, every context adds its inputs to the
// mixer through its own bit-history map.
#pragma once

#include <cstdint>
#include <memory>

#include "coding/numeric.h"
#include "model/components/bit_history.h"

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
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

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
  ContextHashTable(MemoryMeter& meter, uint64_t sizeBytes, int contextCount, int checksumShift);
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

  // Read-only views for inspection.
  uint32_t contextHash(int i) const { return cursors_[i].hash; }
  const uint8_t* slotOf(int i) const { return bytes() + cursors_[i].slot; }  // last slot found
  const uint8_t* runPairOf(int i) const { return bytes() + cursors_[i].run; }  // runCount, runByte
  const HashBucket& bucket(uint32_t b) const { return buckets_[b]; }

  int32_t bucketMask;
  int32_t contextsSet;
  int32_t checksumShift;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(buckets_.data()); }
  // Returns the byte offset of the found or claimed slot of bucket b.
  uint32_t findSlot(uint32_t b, uint16_t checksum);
  uint16_t checksumOf(int i) const;
  // mix for one bit index K; the checksum input is added when WithChecksum.
  template <int K, bool WithChecksum>
  int mixAt(int16_t* out, const ModelState& ms, RandomTable& random);

  CountedArray<HashBucket> buckets_;
  // One record per context (counted as the four arrays of 4 bytes per
  // context that it stands for).
  CountedArray<ContextCursor> cursors_;
  std::unique_ptr<BitHistoryMap[]> maps_;
};

}  // namespace lumex
