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
  // bit just coded. Trains the entries of the previous call with y first, at
  // rate shift Rate, so it must be called exactly once per coded bit.
  // Returns 0..4095.
  template <int Rate>
  int refine(int s, int ctx, int32_t y) {
    uint16_t* t = table_.data();
    const int32_t g = y ? 65536 + (1 << Rate) - 2 : 0;
    const int32_t a = t[index], b = t[index + 1];
    t[index] = static_cast<uint16_t>(a + ((g - a) >> Rate));
    t[index + 1] = static_cast<uint16_t>(b + ((g - b) >> Rate));
    return read(s, ctx);
  }

  // Starts loading the row of ctx, ahead of the refine that reads it.
  void prefetch(int ctx) const {
    const uint16_t* row = table_.data() + ctx * kPoints;
    __builtin_prefetch(row);
    __builtin_prefetch(row + 32);
  }

  int32_t index = 0;

 private:
  // Points at the two entries of s in row ctx and interpolates between them
  // (a*(128-w) + b*w is a*128 + (b-a)*w).
  int read(int s, int ctx) {
    const uint16_t* t = table_.data();
    index = ((s + 2048) >> 7) + ctx * kPoints;
    const int32_t w = s & 127;
    const int32_t a = t[index], b = t[index + 1];
    return (a * 128 + (b - a) * w) >> 11;
  }

 public:
  uint16_t entry(int i) const { return table_[i]; }

 private:
  CountedArray<uint16_t> table_;
};

}  // namespace lumex
