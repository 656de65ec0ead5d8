// Sparse model (levels 4 to 9): coarse and gapped views of recent bytes.
#pragma once

#include <cstdint>

#include "model/components/context_hash_table.h"
#include "model/components/direct_map.h"
#include "model/model_sizes.h"

namespace lumex {

class NeuralMixer;
class WordModel;
struct ModelState;

// The sparse model's hashed contexts, in the order they are set (s: the
// sentence byte history).
enum SparseContext : int {
  kSparseLetters,          // the letter flags of the last 17 bytes
  kSparseNibbles4,         // the high nibbles of the last four bytes
  kSparseSentence3,        // s, three bytes, their top five bits
  kSparseSentence4,        // s, four bytes, their top five bits
  kSparseSentenceCoarse3,  // s, three bytes, their top three bits
  kSparseByteNibbles2,     // the last byte and the high nibbles of two more
  kSparseContextCount
};
// Its direct maps, in the order they add their inputs.
enum SparseMap : int {
  kByteMap1,  // the last byte
  kByteMap2,  // byte2
  kByteMap3,
  kByteMap4,
  kLetterMap,       // the last seven letter flags
  kShapeMap,        // the last byte's high nibble, classes and letter flags
  kClassMap,        // the classes of the last two bytes
  kSentenceMap,     // the words of the sentence, after a letter
  kSpaceColumnMap,  // the column at a space
  kSparseMapCount
};

class SparseModel {
  // model_snapshot.cpp saves and loads every member: a new one goes there too.
  friend struct SnapshotAccess;

 public:
  static constexpr int kContextCount = kSparseContextCount;
  static constexpr int kMapCount = kSparseMapCount;
  static constexpr int kInputs = kContextCount * ContextHashTable::kInputsWithChecksum + kMapCount;  // 45

  // The table: model_sizes::sparseTableBytes(level); it and the maps are
  // counted in meter.
  SparseModel(MemoryMeter& meter, int level);

  // At bitIndex 0, after the word model's: computes the contexts, sets the
  // table's and points the direct maps at their blocks.
  void beginByte(const ModelState& ms, uint32_t sentenceByteHistory, const WordModel& word);
  // Every bit: the table adds 6 inputs per context and each map one input.
  void addBitInputs(NeuralMixer& mixer, const ModelState& ms, RandomTable& random);

  // The byte-boundary step without the tables: computes the 6 hashed
  // contexts and the 9 direct-map contexts (before the map's own masking)
  // from ms and the word model's state.
  void updateContexts(const ModelState& ms, uint32_t sentenceByteHistory, const WordModel& word);
  const uint32_t* contexts() const { return contexts_; }
  const uint32_t* mapContexts() const { return mapContexts_; }

  // Entry counts of the direct maps, in the order they add their inputs.
  static constexpr const int (&kMapEntries)[kMapCount] = model_sizes::kDirectMapEntries;

 private:
  ContextHashTable sparseTable_;
  DirectMap maps_[kMapCount];  // by SparseMap
  uint32_t contexts_[kContextCount] = {};
  uint32_t mapContexts_[kMapCount] = {};
};

}  // namespace lumex
