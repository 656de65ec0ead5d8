// Match model: finds the latest earlier occurrence of the recent bytes in the
// history buffer and predicts the byte that followed it, with a confidence
// that grows with the length of the match.
#pragma once

#include <cstdint>

#include "coding/numeric.h"

namespace lumex {

class NeuralMixer;
struct ModelState;

class MatchModel {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // Inputs added per bit.
  static constexpr int kInputs = 2;
  // Matches are counted up to this length.
  static constexpr int32_t kMaxLength = 2047;

  // The table of the last position of each hashed context:
  // model_sizes::matchTableEntries(level) entries, counted in meter.
  MatchModel(MemoryMeter& meter, int level);
  // Once per bit, right after the bias input: adds two inputs.
  void addInputs(NeuralMixer& mixer, const ModelState& ms, const HistoryBuffer& history);

  uint32_t matchHash = 0;
  uint32_t matchPtr = 0;
  int32_t matchLength = 0;

 private:
  CountedArray<uint32_t> matchTable_;
  uint32_t tableMask_ = 0;
};

}  // namespace lumex
