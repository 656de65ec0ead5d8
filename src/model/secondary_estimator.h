// Secondary estimator: per context a piecewise-linear curve over the logit
// domain (33 points, step 128), read at the incoming probability; the two
// points read are bent towards the bit that followed at the next call.
#pragma once

#include <cstdint>

#include "coding/numeric.h"

namespace lumex {

class SecondaryEstimator {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // Points per curve, at the logit values (j - 16) * 128.
  static constexpr int kPoints = 33;

  // contexts rows, counted in meter.
  SecondaryEstimator(MemoryMeter& meter, int contexts);

  // s: a stretched probability (-2047..2047); ctx: 0..contexts-1; y: the
  // bit just coded. Trains the entries of the previous call with y first,
  // so it must be called exactly once per coded bit. Returns 0..4095.
  int refine(int s, int ctx, int rate, int32_t y) {
    const int32_t g = (y << 16) + (y << rate) - 2 * y;
    uint16_t* t = table_.data();
    t[index] = static_cast<uint16_t>(t[index] + ((g - t[index]) >> rate));
    t[index + 1] = static_cast<uint16_t>(t[index + 1] + ((g - t[index + 1]) >> rate));
    index = ((s + 2048) >> 7) + ctx * kPoints;
    const int w = s & 127;
    return (t[index] * (128 - w) + t[index + 1] * w) >> 11;
  }

  // Starts loading the row of ctx, ahead of the refine that reads it.
  void prefetch(int ctx) const {
    const uint16_t* row = table_.data() + ctx * kPoints;
    __builtin_prefetch(row);
    __builtin_prefetch(row + 32);
  }

  int32_t index = 0;
  uint16_t entry(int i) const { return table_[i]; }

 private:
  CountedArray<uint16_t> table_;
};

}  // namespace lumex
