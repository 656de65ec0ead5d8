// Direct map: 16-bit probabilities addressed by a small context times 256
// plus the partial byte, without hashing.
#pragma once

#include <array>
#include <cstdint>

#include "coding/numeric.h"

namespace lumex {

// The input of an entry by its top 12 bits p: (5 * logit(p)) / 16.
extern const std::array<int16_t, 4096> kDirectMapInputs;

class DirectMap {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // entries: a multiple of 256, counted in meter.
  DirectMap(MemoryMeter& meter, int entries);
  // At bitIndex 0: contextBase = (a << 8) & (entries - 256).
  void setContext(uint32_t a);
  // Once per bit: trains the previous entry with the bit just coded, then
  // returns the mixer input of the entry of partialByte.
  int next(int lastBit, int partialByte) {
    uint16_t& e = entries_[current_];
    const int32_t v = e;
    e = static_cast<uint16_t>(v + (((lastBit << 16) + 256 - v) >> 9));
    current_ = contextBase_ + partialByte;
    // The next bit's entry is 2 * partialByte or the one after, in the same
    // cache line: requested now (within this context's entries up to bit 7).
    if (partialByte < 128) __builtin_prefetch(&entries_[current_ + partialByte]);
    return kDirectMapInputs[entries_[current_] >> 4];
  }

  uint16_t entry(int i) const { return entries_[i]; }
  int32_t contextBase() const { return contextBase_; }

 private:
  CountedArray<uint16_t> entries_;
  int32_t entryCount_;
  int32_t contextBase_;
  int32_t current_;
};

}  // namespace lumex
