/*
 * Feeds the mixer from masked histories of bytes, letters and classes, through one hashed table
 * and nine direct maps. The boundary step computes both sets of contexts and passes them on; each
 * bit then collects the table's inputs followed by the maps'. It reads the word model's letter
 * history, word count and column, so that model must have taken in the byte first.
 */
#include "model/contexts/sparse_model.h"

#include "model/components/neural_mixer.h"
#include "model/contexts/word_model.h"
#include "model/model_sizes.h"
#include "model/model_state.h"

namespace lumex {

namespace {

constexpr uint32_t kNibbles4Tag = 1;
constexpr uint32_t kSentence3Tag = 2;
constexpr uint32_t kSentence4Tag = 3;
constexpr uint32_t kSentenceCoarse3Tag = 4;
constexpr uint32_t kByteNibbles2Tag = 6;

}  // namespace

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
  // Taken after the table has mixed, since the maps write straight into the slots behind its
  // inputs; the count then moves on for the next model.
  int16_t* const out = mixer.inputs + mixer.inputsUsed;
  for (int i = 0; i < kMapCount; i++) out[i] = static_cast<int16_t>(maps_[i].next(ms.lastBit, ms.partialByte));
  mixer.inputsUsed += kMapCount;
}

void SparseModel::updateContexts(const ModelState& ms, uint32_t s, const WordModel& word) {
  const uint32_t c = static_cast<uint32_t>(ms.lastByte);
  const uint32_t r = ms.recentBytes;
  const uint32_t f = ms.byteClassHistory;
  const uint32_t L = word.letterHistory;

  uint32_t* cx = contexts_;
  // The masked histories are tagged with small numbers.
  cx[kSparseLetters] = L & 0x1FFFF;
  cx[kSparseNibbles4] = (r & 0xF0F0F0F0u) + kNibbles4Tag;
  cx[kSparseSentence3] = (s & 0xF8F8F8) + kSentence3Tag;
  // When the fourth byte's top bits are zero, only the tag tells this from the three-byte context.
  cx[kSparseSentence4] = (s & 0xF8F8F8F8u) + kSentence4Tag;
  cx[kSparseSentenceCoarse3] = (s & 0xE0E0E0) + kSentenceCoarse3Tag;
  // The last byte is kept whole, so the tag can carry: 0xFF + 6 is 0x105. The carry lands in a
  // cleared nibble, so different histories still give different values.
  cx[kSparseByteNibbles2] = (r & 0xF0F0FF) + kByteNibbles2Tag;

  uint32_t* mx = mapContexts_;
  mx[kByteMap1] = c;
  mx[kByteMap2] = static_cast<uint32_t>(ms.byte2);
  mx[kByteMap3] = static_cast<uint32_t>(ms.byte3);
  mx[kByteMap4] = static_cast<uint32_t>(ms.byte4);
  mx[kLetterMap] = L & 127;
  // Three fields share eight bits: the nibble in bits 0 to 3, a class in 4 and 5, two letter flags
  // in 6 and 7. Parts 6, 4 and 8 give 6 + 16 + 128 = 150.
  mx[kShapeMap] = (c >> 4) + 4 * ((f & 12) + 4 * (L & 12));
  mx[kClassMap] = f & 15;
  mx[kSentenceMap] = (f & 3) == 1 ? static_cast<uint32_t>(word.wordsInSentence) : 0u;
  // The map has 8 blocks, so only the low three bits of the column count.
  mx[kSpaceColumnMap] = c == ' ' ? static_cast<uint32_t>(word.column) : 0u;
}

}  // namespace lumex
