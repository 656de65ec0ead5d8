// The dictionary transform as a Filter: encode writes the transformed stream,
// decode reads it back one original byte at a time.
#pragma once

#include "archive/filter.h"

namespace lumex {

class WordFilter : public Filter {
 public:
  explicit WordFilter(ArithmeticCoder* c);
  ~WordFilter() override;
  void encode(FILE* in, int32_t n) override;
  int decode() override;

  FILE* decodeCopy = nullptr;
  bool firstDecode = true;
};

}  // namespace lumex
