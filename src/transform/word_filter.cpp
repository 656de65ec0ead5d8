// Placeholder: the transform is filled in by its own change.
#include "transform/word_filter.h"

#include "transform/word_transform.h"

namespace lumex {

WordFilter::WordFilter(ArithmeticCoder* c) : Filter(c) {}

WordFilter::~WordFilter() {
  firstDecode = true;
  wordTransform.decoderPhase = 0;
  if (decodeCopy) std::fclose(decodeCopy);
  if (wordTransform.activeWordFilter == this) wordTransform.activeWordFilter = nullptr;
}

void WordFilter::encode(FILE*, int32_t) {}
int WordFilter::decode() { return -1; }

}  // namespace lumex
