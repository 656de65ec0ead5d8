// One run's model: everything the predictions depend on, owned in one
// place. Created per run (or per test), destroyed at its end with all its
// tables; movable, never shared. Two Models are independent, also on two
// threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "coding/numeric.h"
#include "model/bit_predictor.h"
#include "model/model_state.h"

namespace lumex {

struct ModelOptions {
  // Use the portable mixer kernels instead of the vector ones (the results
  // are the same; for tests).
  bool scalarKernels = false;
};

class Model {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  // level 0..9. At level 0 nothing is predicted and only the history buffer
  // exists; at 1..9 every table of the level is made here.
  explicit Model(int level, ModelOptions options = {});
  ~Model();
  Model(Model&& o) noexcept;
  Model& operator=(Model&& o) noexcept;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  int level() const { return state_.level; }

  // The whole model's step after a coded bit (levels 1..9): the bit and the
  // probability the coder gave it being 1 in, the probability of the next
  // bit out (0..4095 of 4096).
  int update(int bit, int probability) {
    state_.lastBit = bit;
    state_.bitTarget = bit ? state_.hitTarget : 0;
    return predictor_->update(state_, history_, random_, probability);
  }

  const ModelState& state() const { return state_; }
  const HistoryBuffer& history() const { return history_; }
  // Bytes of every table of this model (peak: the most at any time).
  const MemoryMeter& memory() const { return *meter_; }
  // The predictor with the hub and every component (levels 1..9), for
  // inspection.
  BitPredictor& predictor() { return *predictor_; }

  // Direct access for tests that set up a situation by hand.
  ModelState& mutableState() { return state_; }
  HistoryBuffer& mutableHistory() { return history_; }

 private:
  void releaseTables();

  // On the heap, so its address stays when the Model moves: every table
  // holds a pointer to it. Declared first, destroyed last.
  std::unique_ptr<MemoryMeter> meter_;
  ModelState state_;
  RandomTable random_;
  HistoryBuffer history_;
  std::optional<BitPredictor> predictor_;
};

}  // namespace lumex
