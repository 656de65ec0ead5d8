#include "transform/filter.h"

#include <cerrno>

#include "model/model_coder.h"
#include "transform/scratch_stream.h"

namespace lumex {

void PlainFilter::encode(ByteSource& in, int32_t n) {
  FileSink out(tempFile);
  for (int32_t i = 0; i < n; i++) {
    const int c = in.get();
    if (c < 0 && in.error()) {
      readError = in.error();
      return;
    }
    out.put(c < 0 ? 255 : c);
  }
  // A failed write shows in the scratch stream's error, which the caller
  // reads next.
  out.flush();
}

int PlainFilter::decode() {
  readCount += 1;
  if (tempFile) return scratchByte();
  return coder->decodeByte();
}

}  // namespace lumex
