#include "model/secondary_estimator.h"

#include <cstring>

namespace lumex {

SecondaryEstimator::SecondaryEstimator(MemoryMeter& meter, int contexts) {
  table_.create(meter, int64_t{contexts} * kPoints);
  // Every context starts with the same row: made once, copied to each.
  uint16_t row[kPoints];
  for (int j = 0; j < kPoints; j++) row[j] = static_cast<uint16_t>(logistic((j - 16) * 128) * 16);
  for (int c = 0; c < contexts; c++) std::memcpy(table_.data() + int64_t{c} * kPoints, row, sizeof row);
}

}  // namespace lumex
