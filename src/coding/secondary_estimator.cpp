/*
 * Fills every context's 33 points with the logistic curve times 16; the top, 4095 * 16 = 65520,
 * fits uint16_t.
 */
#include "coding/secondary_estimator.h"

namespace lumex {

SecondaryEstimator::SecondaryEstimator(int contexts) {
  table_.create(int64_t{contexts} * 33);
  for (int c = 0; c < contexts; c++) {
    for (int j = 0; j < 33; j++) {
      table_[c * 33 + j] = static_cast<uint16_t>(logistic((j - 16) * 128) * 16);
    }
  }
}

}  // namespace lumex
