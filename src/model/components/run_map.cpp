#include "model/components/run_map.h"

#include <cstdlib>
#include <cstring>

#include <utility>

#include "coding/numeric.h"
#include "model/components/neural_mixer.h"
#include "model/model_hashes.h"

namespace lumex {

RunMap::RunMap(MemoryMeter& meter, uint32_t n) : meter_(&meter), entryMask_(n - 1), current_(0) {
  // A group of seven may start at any of the first n entries, so six spare
  // entries follow; the meter counts the table as 4n + 64 bytes.
  counted_ = 4 * int64_t{n} + 64;
  meter.add(counted_);
  const size_t bytes = (size_t{n} + 6) * sizeof(RunEntry) + 64;
  block_ = std::calloc(bytes, 1);
  if (!block_) outOfMemory();
  const uintptr_t b = reinterpret_cast<uintptr_t>(block_);
  entries_ = reinterpret_cast<RunEntry*>(b - (b % 64) + 64);
  current_ = find(0);
}

RunMap::RunMap(RunMap&& o) noexcept
    : block_(std::exchange(o.block_, nullptr)),
      meter_(o.meter_),
      counted_(std::exchange(o.counted_, 0)),
      entries_(std::exchange(o.entries_, nullptr)),
      entryMask_(o.entryMask_),
      current_(o.current_) {}

RunMap::~RunMap() {
  if (!block_) return;
  meter_->add(-counted_);
  std::free(block_);
}

// Scans the group of seven at (h * 7) for the checksum, claiming the first
// empty entry; the entry found (or a new one replacing one of the last two)
// moves to the front and the entries before it move up one place.
uint32_t RunMap::find(uint32_t h) {
  const uint16_t chk = static_cast<uint16_t>((h >> 16) ^ h);
  const uint32_t i = (h * hashes::kRunGroup) & entryMask_;
  int j = 0;
  for (; j < 7; j++) {
    RunEntry& e = entries_[i + j];
    if (e.count == 0) {
      e.checksum = chk;
      break;
    }
    if (e.checksum == chk) break;
  }
  if (j == 0) return i;
  RunEntry content;
  uint32_t drop;
  if (j == 7) {
    drop = entries_[i + 6].count > entries_[i + 5].count ? i + 5 : i + 6;
    content = RunEntry{chk, 0, 0};
  } else {
    drop = i + static_cast<uint32_t>(j);
    content = entries_[drop];
  }
  std::memmove(&entries_[i + 1], &entries_[i], (drop - i) * sizeof(RunEntry));
  entries_[i] = content;
  return i;
}

void RunMap::advance(uint32_t h, int c) {
  RunEntry& e = entries_[current_];
  if (e.count == 0 || e.runByte != c) {
    e.count = 1;
    e.runByte = static_cast<uint8_t>(c);
  } else if (e.count < 255) {
    e.count++;
  }
  current_ = find(h);
}

void RunMap::addInput(NeuralMixer& m, int k, int partialByte) {
  const RunEntry& e = entries_[current_];
  const int b = e.runByte;
  if (((b + 256) >> (8 - k)) == partialByte) {
    const int v = 16 * logTable[e.count + 1];
    m.add(((b >> (7 - k)) & 1) ? v : -v);
  } else {
    m.add(0);
  }
}

}  // namespace lumex
