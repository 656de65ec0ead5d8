// The one process-wide record of what has been coded, read by every model.
// All bytes here are bytes as coded, after the byte permutation.
#pragma once

#include <cstdint>

namespace lumex {

struct ModelState {
  int32_t level = 4;
  int32_t lastBit = 0;
  int32_t bitTarget = 0;
  int32_t mapRateShift = 7;
  int32_t hitTarget = 65662;
  int32_t partialByte = 1;
  int32_t bitIndex = 0;
  int32_t position = 0;
  int32_t lastByte = 0;
  int32_t byte2 = 0;
  int32_t byte3 = 0;
  int32_t byte4 = 0;
  int32_t byte5 = 0;
  int32_t byte6 = 0;
  int32_t byte7 = 0;
  int32_t byte8 = 0;
  uint32_t recentBytes = 0;
  uint32_t markedByteHistory = 0;
  uint32_t byteClassHistory = 0;  // a signed field in spirit; kept unsigned so shifts wrap cleanly
  uint32_t markedClassHistory = 0;
  uint32_t nibbleHistory = 0;
  uint32_t missHistory = 0;
  uint32_t nearMissHistory = 0;
  int32_t missCount = 0;
};

extern ModelState modelState;

}  // namespace lumex
