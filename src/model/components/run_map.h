// Run map: for each hashed context, the last byte that followed it and how
// many times in a row; predicts that byte again. Entries are grouped seven to
// a hash group, most recently used first.
#pragma once

#include <cstdint>

#include "model/model_hashes.h"

namespace lumex {

class NeuralMixer;
struct MemoryMeter;

struct RunEntry {
  uint16_t checksum;
  uint8_t count;  // 0: empty, else 1..255
  uint8_t runByte;
};
static_assert(sizeof(RunEntry) == 4, "four bytes per run entry");

class RunMap {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // entries: a power of two; the table is counted in meter.
  RunMap(MemoryMeter& meter, uint32_t entries);
  ~RunMap();
  RunMap(const RunMap&) = delete;
  RunMap& operator=(const RunMap&) = delete;
  RunMap(RunMap&& o) noexcept;
  RunMap& operator=(RunMap&&) = delete;

  // At bitIndex 0: records byte c in the current entry (the previous byte's
  // context), then makes the entry of hash h current.
  void advance(uint32_t h, int c);
  // Once per bit: one input, for the bit at bitIndex after partialByte.
  void addInput(NeuralMixer& m, int bitIndex, int partialByte);

  // The entry of hash h, moved to the front of its group; returns its index.
  uint32_t find(uint32_t h);
  // Starts loading the group of hash h (28 bytes, on one or two cache
  // lines), ahead of the advance that finds in it.
  void prefetch(uint32_t h) const {
    const RunEntry* group = entries_ + ((h * hashes::kRunGroup) & entryMask_);
    __builtin_prefetch(group);
    __builtin_prefetch(group + 6);
  }
  RunEntry* entries() const { return entries_; }
  uint32_t currentIndex() const { return current_; }

 private:
  void* block_;
  MemoryMeter* meter_;
  int64_t counted_;
  RunEntry* entries_;  // n + 6 entries, 64-byte aligned
  uint32_t entryMask_;
  uint32_t current_;
};

}  // namespace lumex
