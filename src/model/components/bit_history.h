// Bit-history states: a fixed 253-state machine summarising the bits seen in
// a context, and the adaptive map that turns a state into a probability.
#pragma once

#include <cstdint>

#include "coding/model_state.h"

namespace lumex {

struct BitHistoryEntry {
  uint8_t nextIfZero;
  uint8_t nextIfOne;
  uint8_t zeroCount;
  uint8_t oneCount;
};
static_assert(sizeof(BitHistoryEntry) == 4, "four bytes per state");

// 256 entries; 253..255 are all zero and never reached.
extern const BitHistoryEntry bitHistoryTable[256];

inline int nextState(int state, int bit) {
  return bit ? bitHistoryTable[state].nextIfOne : bitHistoryTable[state].nextIfZero;
}

// The starting probability (scale 65536) of every state, from its counts.
extern const uint16_t* bitHistoryInitialProbabilities();

struct BitHistoryMap {
  int32_t lastState;
  uint16_t probabilities[256];

  BitHistoryMap();
  // Trains the entry of lastState towards the bit just coded (bitTarget,
  // mapRateShift), makes state the lastState and returns its entry.
  int update(int state) {
    uint16_t& e = probabilities[lastState];
    int32_t v = e;
    e = static_cast<uint16_t>(v + ((modelState.bitTarget - v) >> modelState.mapRateShift));
    lastState = state;
    return probabilities[state];
  }
};

}  // namespace lumex
