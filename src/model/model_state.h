// The record of what has been coded, read by every model. One per Model;
// the bit predictor advances it after every bit. All bytes here are bytes as
// coded, after the byte permutation (coding/byte_permutation.h).
#pragma once

#include <cstdint>

namespace lumex {

// Values of the bit-history maps' adaptation as the stream grows: the maps
// adapt more slowly, towards a higher target, from these positions on.
struct MapRate {
  int32_t fromPosition;
  int32_t rateShift;
  int32_t hitTarget;
};
constexpr MapRate kMapRateStart{0, 7, 65662};
constexpr MapRate kMapRateMiddle{524288, 8, 65790};
constexpr MapRate kMapRateLate{1048576, 9, 66046};

struct ModelState {
  // 0..9, from the archive's magic line; fixed for the run.
  int32_t level = 4;
  // The bit just coded (written before the predictor's update).
  int32_t lastBit = 0;
  // The bit-history maps' target for the bit just coded: hitTarget after a
  // 1, 0 after a 0.
  int32_t bitTarget = 0;
  // Adaptation shift of the bit-history maps (kMapRate*).
  int32_t mapRateShift = kMapRateStart.rateShift;
  // 16-bit-scale target of those maps for a 1 bit (kMapRate*).
  int32_t hitTarget = kMapRateStart.hitTarget;
  // The bits of the current byte coded so far behind a leading 1 (1..255).
  int32_t partialByte = 1;
  // Bits of the current byte already coded (0..7).
  int32_t bitIndex = 0;
  // Whole bytes coded so far; also the history buffer's write position.
  int32_t position = 0;
  // The last eight whole bytes, newest first. byte2 reads '.' after a
  // sentence mark other than '!'.
  int32_t lastByte = 0;
  int32_t byte2 = 0;
  int32_t byte3 = 0;
  int32_t byte4 = 0;
  int32_t byte5 = 0;
  int32_t byte6 = 0;
  int32_t byte7 = 0;
  int32_t byte8 = 0;
  // The last four bytes, newest in the low byte.
  uint32_t recentBytes = 0;
  // Like recentBytes, but a sentence mark enters twice.
  uint32_t markedByteHistory = 0;
  // byteClass of recent bytes, 2 bits each, newest lowest; after a sentence
  // mark other than '!' and '?' the entry before the newest reads 3.
  uint32_t byteClassHistory = 0;
  // A second class history: a byte after the escape byte counts as class
  // 2, and a sentence mark shifts it on by four entries and sets the low
  // five entries to 3.
  uint32_t markedClassHistory = 0;
  // High nibbles of recent bytes, 4 bits each, newest lowest; a sentence
  // mark replaces the nibble of the byte before it by 2.
  uint32_t nibbleHistory = 0;
  // One flag per coded bit, newest in bit 0: the bit came as a clear
  // surprise (the probability given to the other value was >= kMissThreshold).
  uint32_t missHistory = 0;
  // The same with the lower threshold kNearMissThreshold.
  uint32_t nearMissHistory = 0;
  // Set flags among the low 8 bits of missHistory.
  int32_t missCount = 0;
};

// Thresholds of the surprise histories, on the probability (of 4096) that
// the bit just coded was given against it.
constexpr int kMissThreshold = 1820;
constexpr int kNearMissThreshold = 848;

}  // namespace lumex
