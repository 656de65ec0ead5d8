// Placeholder until the model lands: a constant prediction.
#include "coding/bit_predictor.h"

namespace lumex {

void BitPredictor::update() { probability = 2048; }

}  // namespace lumex
