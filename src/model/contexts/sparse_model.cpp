#include "model/contexts/sparse_model.h"

#include "model/contexts/word_model.h"
#include "model/model_sizes.h"
#include "model/model_state.h"

namespace lumex {

SparseModel::SparseModel(MemoryMeter& meter, int level)
    : sparseTable_(meter, model_sizes::sparseTableBytes(level), kContextCount, ContextHashTable::kChecksumShift),
      maps_{{meter, kMapEntries[0]}, {meter, kMapEntries[1]}, {meter, kMapEntries[2]},
            {meter, kMapEntries[3]}, {meter, kMapEntries[4]}, {meter, kMapEntries[5]},
            {meter, kMapEntries[6]}, {meter, kMapEntries[7]}, {meter, kMapEntries[8]}} {}

void SparseModel::beginByte(const ModelState& ms, uint32_t sentenceByteHistory, const WordModel& word) {
  updateContexts(ms, sentenceByteHistory, word);
  for (int i = 0; i < kContextCount; i++) sparseTable_.set(contexts_[i]);
  for (int i = 0; i < kMapCount; i++) maps_[i].setContext(mapContexts_[i]);
}

void SparseModel::addBitInputs(NeuralMixer& mixer, const ModelState& ms, RandomTable& random) {
  sparseTable_.mix(mixer, ms, random);
  int16_t* const out = mixer.inputs + mixer.inputsUsed;
  for (int i = 0; i < kMapCount; i++) out[i] = static_cast<int16_t>(maps_[i].next(ms.lastBit, ms.partialByte));
  mixer.inputsUsed += kMapCount;
}

void SparseModel::updateContexts(const ModelState& ms, uint32_t s, const WordModel& word) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t r = ms.recentBytes;
  const uint32_t f = ms.byteClassHistory;
  const uint32_t L = word.letterHistory;

  contexts_[0] = L & 0x1FFFF;
  contexts_[1] = (r & 0xF0F0F0F0u) + 1;
  contexts_[2] = (s & 0xF8F8F8) + 2;
  contexts_[3] = (s & 0xF8F8F8F8u) + 3;
  contexts_[4] = (s & 0xE0E0E0) + 4;
  contexts_[5] = (r & 0xF0F0FF) + 6;

  mapContexts_[0] = c;
  mapContexts_[1] = static_cast<uint32_t>(ms.byte2);
  mapContexts_[2] = static_cast<uint32_t>(ms.byte3);
  mapContexts_[3] = static_cast<uint32_t>(ms.byte4);
  mapContexts_[4] = L & 127;
  mapContexts_[5] = (c >> 4) + 4 * ((f & 12) + 4 * (L & 12));
  mapContexts_[6] = f & 15;
  mapContexts_[7] = (f & 3) == 1 ? static_cast<uint32_t>(word.wordsInSentence) : 0u;
  // The map has 8 blocks, so only the low three bits of the column count.
  mapContexts_[8] = c == ' ' ? static_cast<uint32_t>(word.column) : 0u;
}

}  // namespace lumex
