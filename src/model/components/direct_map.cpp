#include "model/components/direct_map.h"

#include "coding/model_state.h"
#include "model/components/neural_mixer.h"

namespace lumex {

DirectMap::DirectMap(int n) : entryCount_(n), contextBase_(0), current_(0) {
  entries_.create(n);
  for (int i = 0; i < n; i++) entries_[i] = 32768;
}

void DirectMap::setContext(uint32_t a) {
  contextBase_ = static_cast<int32_t>((a << 8) & static_cast<uint32_t>(entryCount_ - 256));
}

void DirectMap::addInput(NeuralMixer& m) {
  uint16_t& e = entries_[current_];
  const int32_t v = e;
  e = static_cast<uint16_t>(v + (((modelState.lastBit << 16) + 256 - v) >> 9));
  current_ = contextBase_ + modelState.partialByte;
  m.add((5 * logit(entries_[current_] >> 4)) / 16);
}

}  // namespace lumex
