/*
 * Derives each state's starting probability of a one from its counts; every new map copies these
 * and trains its own.
 */
#include "model/components/bit_history.h"

#include <array>
#include <cstring>

namespace lumex {

namespace {

constexpr std::array<uint16_t, 256> buildInitialProbabilities() {
  std::array<uint16_t, 256> values{};
  for (int s = 0; s < 256; s++) {
    int zeros = bitHistoryTable[s].zeroCount;
    int ones = bitHistoryTable[s].oneCount;
    // A count weighs 128 times when the other one is zero.
    if (zeros == 0) ones *= 128;
    if (ones == 0) zeros *= 128;
    // Counts 0 and 0 give 32768; 0 and 3 give 385 * 65536 / 386 = 65366.
    values[static_cast<size_t>(s)] = static_cast<uint16_t>(((ones + 1) * 65536) / (zeros + ones + 2));
  }
  return values;
}

constexpr std::array<uint16_t, 256> kInitialProbabilities = buildInitialProbabilities();

}  // namespace

const uint16_t* bitHistoryInitialProbabilities() { return kInitialProbabilities.data(); }

// With lastState 0, the first update trains entry 0 before any state was read.
BitHistoryMap::BitHistoryMap() : lastState(0) {
  std::memcpy(probabilities, bitHistoryInitialProbabilities(), sizeof(probabilities));
}

}  // namespace lumex
