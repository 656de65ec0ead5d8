#include "coding/numeric.h"

#include <new>

namespace lumex {

// Both are built by the compiler: no code runs for them at start-up.
constexpr std::array<int16_t, 4096> logitTable = buildLogitTable();
constexpr std::array<uint8_t, 65536> logTable = buildLogTable<65536>();

void RandomTable::seed() {
  words[0] = 123456789u;
  words[1] = 987654321u;
  for (int i = 2; i < 64; i++) words[i] = ((words[i - 2] * 23u) >> 4) + words[i - 1] * 11u;
  index = 0;
}

void HistoryBuffer::create(MemoryMeter& meter, int64_t n) {
  bytes.create(meter, n);
  mask = static_cast<uint32_t>(n - 1);
}

void outOfMemory() { throw std::bad_alloc(); }

}  // namespace lumex
