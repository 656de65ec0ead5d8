// The top of the model: advances ModelState by each coded bit, has the model
// hub predict the next bit, and refines that through six secondary estimators.
#pragma once

#include <cstdint>

namespace lumex {

struct ModelState;

// The byte-level part of the predictor's update: stores byte c in the history
// buffer, applies the rate changes and advances the byte, class and nibble
// histories. Called when partialByte reaches 256.
void completeByte(ModelState& ms, int c);

class BitPredictor {
 public:
  // Probability (0..4095 of 4096) that the next bit is 1.
  int32_t probability = 2048;

  // Called by the coder after every bit, once lastBit and bitTarget are set.
  void update();
};

}  // namespace lumex
