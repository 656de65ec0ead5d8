#include "model/contexts/sparse_model.h"

#include "coding/model_state.h"
#include "model/components/context_hash_table.h"
#include "model/components/direct_map.h"
#include "model/contexts/word_model.h"

namespace lumex {

const int SparseModel::kMapEntries[kMapCount] = {65536, 65536, 65536, 65536, 32768,
                                                 65536, 4096,  16384, 2048};

SparseModel::SparseModel() = default;
SparseModel::~SparseModel() = default;

// Per bit: at a byte boundary the 6 coarse contexts are hashed into the table
// and the 9 direct maps are pointed at their blocks; then every bit the table
// adds 6 inputs per context and each map one input.
void SparseModel::addInputs(NeuralMixer& mixer, uint32_t sentenceByteHistory,
                            const WordModel& word) {
  if (modelState.bitIndex == 0) beginByte(sentenceByteHistory, word);
  addBitInputs(mixer);
}

// The tables are made on first use, whichever half comes first.
void SparseModel::createTables() {
  uint64_t bytes = uint64_t{1} << (17 + modelState.level);
  sparseTable_.reset(new ContextHashTable(bytes, kContextCount, 3));
  for (int i = 0; i < kMapCount; i++) maps_[i].reset(new DirectMap(kMapEntries[i]));
}

void SparseModel::beginByte(uint32_t sentenceByteHistory, const WordModel& word) {
  if (!sparseTable_) createTables();
  updateContexts(sentenceByteHistory, word);
  for (int i = 0; i < kContextCount; i++) sparseTable_->set(contexts_[i]);
  for (int i = 0; i < kMapCount; i++) maps_[i]->setContext(mapContexts_[i]);
}

void SparseModel::addBitInputs(NeuralMixer& mixer) {
  if (!sparseTable_) createTables();
  sparseTable_->mix(mixer, modelState.partialByte, modelState.lastByte, modelState.lastBit);
  for (int i = 0; i < kMapCount; i++) maps_[i]->addInput(mixer);
}

void SparseModel::updateContexts(uint32_t s, const WordModel& word) {
  const ModelState& ms = modelState;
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
  mapContexts_[8] = c == 32 ? static_cast<uint32_t>(word.column) : 0u;
}

}  // namespace lumex
