#include "model/secondary_estimator.h"

namespace lumex {

SecondaryEstimator::SecondaryEstimator(MemoryMeter& meter, int contexts) {
  table_.create(meter, int64_t{contexts} * kPoints);
  for (int c = 0; c < contexts; c++) {
    for (int j = 0; j < kPoints; j++) {
      table_[c * kPoints + j] = static_cast<uint16_t>(logistic((j - 16) * 128) * 16);
    }
  }
}

}  // namespace lumex
