/*
 * Pins logistic to exact integers at three inputs.
 */
#include <gtest/gtest.h>

#include "coding/numeric.h"

using namespace lumex;

TEST(Numeric, LogisticGolden) {
  EXPECT_EQ(logistic(-2047), 1);
  // Midpoint of 1 and 4094 is 2047.5; expected without the fraction.
  EXPECT_EQ(logistic(0), 2047);
  EXPECT_EQ(logistic(2047), 4094);
}
