#include "transform/filter.h"

#include <cerrno>

#include "model/model_coder.h"
#include "transform/scratch_stream.h"

namespace lumex {

void PlainFilter::encode(FILE* in, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    int c = getc(in);
    if (c == EOF && std::ferror(in)) {
      readError = streamErrno(errno);
      return;
    }
    putc(c == EOF ? 255 : c, tempFile);
  }
}

int PlainFilter::decode() {
  readCount += 1;
  if (tempFile) {
    int c = getc(tempFile);
    if (c == EOF && std::ferror(tempFile) && !scratchError) scratchError = streamErrno(errno);
    return c == EOF ? -1 : c;
  }
  return coder->decodeByte();
}

}  // namespace lumex
