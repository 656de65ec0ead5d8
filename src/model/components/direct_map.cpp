/*
 * Builds the table that turns a 12-bit probability into a mixer input, and sets up the entries and
 * the context base that next() works from.
 */
#include "model/components/direct_map.h"

namespace lumex {

namespace {

constexpr std::array<int16_t, 4096> buildDirectMapInputs() {
  constexpr std::array<int16_t, 4096> stretch = buildLogitTable();
  std::array<int16_t, 4096> t{};
  for (size_t p = 0; p < t.size(); p++) t[p] = static_cast<int16_t>((5 * stretch[p]) / 16);
  return t;
}

}  // namespace

constexpr std::array<int16_t, 4096> kDirectMapInputs = buildDirectMapInputs();

DirectMap::DirectMap(MemoryMeter& meter, int n) : entryCount_(n), contextBase_(0), current_(0) {
  entries_.create(meter, n);
  for (int i = 0; i < n; i++) entries_[i] = 32768;
}

void DirectMap::setContext(uint32_t a) {
  // With 1024 entries the mask is 768, so a = 5 gives 1280 & 768 = 256.
  contextBase_ = static_cast<int32_t>((a << 8) & static_cast<uint32_t>(entryCount_ - 256));
  // The entry of bit index 0 (partial byte 1).
  __builtin_prefetch(&entries_[contextBase_ + 1]);
}

}  // namespace lumex
