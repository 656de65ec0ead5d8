#include "transform/filter.h"

#include "model/model_coder.h"

namespace lumex {

void PlainFilter::encode(FILE* in, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    int c = getc(in);
    putc(c == EOF ? 255 : c, tempFile);
  }
}

int PlainFilter::decode() {
  readCount += 1;
  if (tempFile) {
    int c = getc(tempFile);
    return c == EOF ? -1 : c;
  }
  return coder->decodeByte();
}

}  // namespace lumex
