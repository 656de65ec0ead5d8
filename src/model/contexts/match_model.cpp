#include "model/contexts/match_model.h"

#include "model/components/neural_mixer.h"
#include "model/model_hashes.h"
#include "model/model_sizes.h"
#include "model/model_state.h"

namespace lumex {

MatchModel::MatchModel(MemoryMeter& meter, int level) {
  const int64_t n = model_sizes::matchTableEntries(level);
  matchTable_.create(meter, n);
  tableMask_ = static_cast<uint32_t>(n - 1);
}

void MatchModel::addInputs(NeuralMixer& mixer, const ModelState& ms, const HistoryBuffer& buf) {
  const int k = ms.bitIndex;
  const uint32_t pos = static_cast<uint32_t>(ms.position);

  // At a byte boundary: roll the hash, extend the current match or take a new
  // candidate from the table and count how far back it agrees.
  if (k == 0) {
    matchHash = (matchHash * hashes::kMatch + static_cast<uint32_t>(ms.lastByte) + 1u) & tableMask_;
    if (matchLength > 0) {
      matchLength++;
      matchPtr++;
    } else {
      matchPtr = matchTable_[matchHash];
      if (matchPtr != 0 && pos - matchPtr < buf.size() && buf[pos - 1u] == buf[matchPtr - 1u]) {
        for (;;) {
          if (matchLength == kMaxLength) break;
          matchLength++;
          const uint32_t back = static_cast<uint32_t>(matchLength) + 1u;
          if (buf[pos - back] != buf[matchPtr - back]) break;
        }
      }
    }
    matchTable_[matchHash] = pos;
  }
  if (matchLength > kMaxLength) matchLength = kMaxLength;

  int sign = 0;
  if (matchLength > 0) {
    const int b = buf[matchPtr];
    if (buf[matchPtr - 1u] == ms.lastByte && ((b + 256) >> (8 - k)) == ms.partialByte) {
      sign = ((b >> (7 - k)) & 1) ? 1 : -1;
    } else {
      matchLength = 0;
    }
  }
  mixer.add(sign * 7 * logTable[matchLength]);
  mixer.add(sign * (matchLength < 32 ? matchLength : 32) * 64);

  // Before the last bit of a byte the next byte is one of two, so the table
  // entries the next bit index 0 reads and writes are requested now.
  if (k == 7) {
    const uint32_t next = matchHash * hashes::kMatch + ((static_cast<uint32_t>(ms.partialByte) << 1) & 255u) + 1u;
    __builtin_prefetch(&matchTable_[next & tableMask_]);
    __builtin_prefetch(&matchTable_[(next + 1u) & tableMask_]);
  }
}

}  // namespace lumex
