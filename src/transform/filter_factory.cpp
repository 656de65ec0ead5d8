// Interim factory: executables get type 2, unreadable files type 0, every
// other file type 0 until the text analysis is in place.
#include "transform/filter_factory.h"

#include <cstdio>

#include "transform/word_transform.h"

namespace lumex {

Filter* createFilter(const char* name, ArithmeticCoder* coder) {
  if (name) {
    wordTransform.filterType = 0;
    FILE* f = std::fopen(name, "rb");
    if (f) {
      int a = getc(f);
      int b = getc(f);
      if (a == 'M' && b == 'Z') wordTransform.filterType = 2;
      std::fclose(f);
    }
  }
  if (!coder) return nullptr;
  return new PlainFilter(coder);
}

}  // namespace lumex
