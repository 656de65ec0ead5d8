/*
 * Builds, moves and tears down one run's tables, releasing them while the meter they point to is
 * still alive.
 */
#include "model/model.h"

#include <utility>

#include "model/components/mixer_kernels.h"
#include "model/model_sizes.h"

namespace lumex {

Model::Model(int level, ModelOptions options) : meter_(new MemoryMeter()) {
  state_.level = level;
  history_.create(*meter_, model_sizes::historyBytes(level));
  if (level > 0) predictor_.emplace(*meter_, level, options.scalarKernels ? scalarKernels() : vectorKernels());
}

Model::~Model() { releaseTables(); }

Model::Model(Model&& o) noexcept
    : meter_(std::move(o.meter_)),
      state_(o.state_),
      random_(o.random_),
      history_(std::move(o.history_)),
      predictor_(std::move(o.predictor_)) {
  // A moved-from optional still holds a value, so the reset is what leaves o without a predictor.
  o.predictor_.reset();
}

Model& Model::operator=(Model&& o) noexcept {
  if (this != &o) {
    // The tables go back to this model's meter before it goes.
    releaseTables();
    meter_ = std::move(o.meter_);
    state_ = o.state_;
    random_ = o.random_;
    history_ = std::move(o.history_);
    // releaseTables left predictor_ empty, so it is constructed anew from o's; at level 0 o has
    // none and it stays empty.
    if (o.predictor_) predictor_.emplace(std::move(*o.predictor_));
    o.predictor_.reset();
  }
  return *this;
}

void Model::releaseTables() {
  predictor_.reset();
  history_.bytes.release();
  history_.mask = 0;
}

}  // namespace lumex
