// Saving and loading a Model's state. One list of every member, written once
// as a template over the direction: SnapshotWriter puts the members into a
// sink, SnapshotReader reads them back into a model of the same level (just
// made, or one in use whose zero-at-start tables SparseClearer has cleared),
// checking each size, count, offset and index before the model can
// use it. A member the list leaves out would be left at its value after
// construction, and the archives made from a loaded model would differ from
// those of a primed one (tests/model/snapshot_test.cpp compares them).
#include "model/model_snapshot.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "model/bit_predictor.h"
#include "model/components/context_hash_table.h"
#include "model/components/direct_map.h"
#include "model/components/neural_mixer.h"
#include "model/components/run_map.h"
#include "model/contexts/low_order_model.h"
#include "model/contexts/match_model.h"
#include "model/contexts/model_hub.h"
#include "model/contexts/sparse_model.h"
#include "model/contexts/word_model.h"
#include "model/model_state.h"
#include "model/secondary_estimator.h"

namespace lumex {

namespace {

// The tables are written as the bytes they hold: these layouts are part of
// the stream.
static_assert(sizeof(HashBucket) == 64 && sizeof(RunEntry) == 4, "table entries");
static_assert(sizeof(ContextCursor) == 16, "four 32-bit fields, no padding");
static_assert(sizeof(BitHistoryMap) == 4 + 2 * 256, "no padding in a bit-history map");
static_assert(kSnapshotSegmentBlocks % 8 == 0, "whole bitmap bytes");

// Marks the end of the model's stream.
constexpr uint32_t kStreamEnd = 0x21444E45u;  // "END!"

bool allZero(const uint8_t* p, size_t n) {
  if (n == kSnapshotBlockBytes) {
    uint64_t any = 0;
    for (size_t i = 0; i < kSnapshotBlockBytes; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      any |= w;
    }
    return any == 0;
  }
  for (size_t i = 0; i < n; i++)
    if (p[i] != 0) return false;
  return true;
}

// The blocks of a sparse table of n bytes: all of kSnapshotBlockBytes but
// the last, which may be shorter.
struct BlockGrid {
  size_t bytes;
  size_t blocks() const { return (bytes + kSnapshotBlockBytes - 1) / kSnapshotBlockBytes; }
  size_t start(size_t block) const { return block * kSnapshotBlockBytes; }
  size_t length(size_t block) const { return std::min(kSnapshotBlockBytes, bytes - start(block)); }
};

bool marked(const uint8_t* bitmap, size_t i) { return (bitmap[i >> 3] >> (i & 7)) & 1; }

class SnapshotWriter {
 public:
  // Members that follow from others are made again only when loading.
  static constexpr bool kLoads = false;
  explicit SnapshotWriter(SnapshotSink& sink) : sink_(sink) {}
  bool ok() const { return ok_; }

  void require(bool condition) {
    if (!condition) ok_ = false;
  }
  template <typename T>
  void value(T& v) {
    bytes(&v, sizeof(T));
  }
  // A value the model of the level always has (the loader compares).
  template <typename T>
  void fixed(T& v) {
    value(v);
  }
  // A value that must lie in [low, high].
  template <typename T>
  void range(T& v, int64_t low, int64_t high) {
    require(static_cast<int64_t>(v) >= low && static_cast<int64_t>(v) <= high);
    value(v);
  }
  template <typename T>
  void dense(T* p, int64_t count) {
    bytes(p, static_cast<size_t>(count) * sizeof(T));
  }
  // A table that is all zeros when the model is made: per segment a bitmap
  // of the blocks holding a nonzero byte, then those blocks (runs of them
  // in one write).
  void sparse(void* table, size_t n) {
    const uint8_t* const b = static_cast<const uint8_t*>(table);
    const BlockGrid grid{n};
    const size_t blocks = grid.blocks();
    uint8_t bitmap[kSnapshotSegmentBlocks / 8];
    for (size_t first = 0; first < blocks && ok_; first += kSnapshotSegmentBlocks) {
      const size_t count = std::min(kSnapshotSegmentBlocks, blocks - first);
      std::memset(bitmap, 0, sizeof(bitmap));
      for (size_t i = 0; i < count; i++) {
        const size_t block = first + i;
        if (!allZero(b + grid.start(block), grid.length(block))) bitmap[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
      }
      bytes(bitmap, (count + 7) / 8);
      for (size_t i = 0; i < count;) {
        if (!marked(bitmap, i)) {
          i++;
          continue;
        }
        size_t end = i + 1;
        while (end < count && marked(bitmap, end)) end++;
        const size_t start = grid.start(first + i);
        bytes(b + start, grid.start(first + end - 1) + grid.length(first + end - 1) - start);
        i = end;
      }
    }
  }

 private:
  void bytes(const void* p, size_t n) {
    if (ok_ && n > 0) ok_ = sink_.write(p, n);
  }

  SnapshotSink& sink_;
  bool ok_ = true;
};

class SnapshotReader {
 public:
  static constexpr bool kLoads = true;
  explicit SnapshotReader(SnapshotSource& source) : source_(source) {}
  bool ok() const { return ok_; }

  void require(bool condition) {
    if (!condition) ok_ = false;
  }
  template <typename T>
  void value(T& v) {
    T t;
    if (bytes(&t, sizeof(T))) v = t;
  }
  template <typename T>
  void fixed(T& v) {
    T t;
    if (bytes(&t, sizeof(T))) require(t == v);
  }
  template <typename T>
  void range(T& v, int64_t low, int64_t high) {
    T t;
    if (!bytes(&t, sizeof(T))) return;
    require(static_cast<int64_t>(t) >= low && static_cast<int64_t>(t) <= high);
    if (ok_) v = t;
  }
  // Straight into the model's array; whatever in it needs checking is
  // checked by the caller before the model is handed out.
  template <typename T>
  void dense(T* p, int64_t count) {
    bytes(p, static_cast<size_t>(count) * sizeof(T));
  }
  // The table is all zeros (just made): only the marked blocks are written.
  // The bitmap's size follows from the table's, known here; a bit set past
  // the last block is refused.
  void sparse(void* table, size_t n) {
    uint8_t* const b = static_cast<uint8_t*>(table);
    const BlockGrid grid{n};
    const size_t blocks = grid.blocks();
    uint8_t bitmap[kSnapshotSegmentBlocks / 8];
    if (scratch_.empty()) scratch_.resize(kSnapshotSegmentBlocks * kSnapshotBlockBytes);
    for (size_t first = 0; first < blocks && ok_; first += kSnapshotSegmentBlocks) {
      const size_t count = std::min(kSnapshotSegmentBlocks, blocks - first);
      const size_t bitmapBytes = (count + 7) / 8;
      if (!bytes(bitmap, bitmapBytes)) return;
      if (count % 8 != 0) require((bitmap[bitmapBytes - 1] >> (count % 8)) == 0);
      size_t held = 0;
      for (size_t i = 0; i < count; i++)
        if (marked(bitmap, i)) held += grid.length(first + i);
      if (!ok_ || !bytes(scratch_.data(), held)) return;
      const uint8_t* from = scratch_.data();
      for (size_t i = 0; i < count;) {
        if (!marked(bitmap, i)) {
          i++;
          continue;
        }
        size_t end = i + 1;
        while (end < count && marked(bitmap, end)) end++;
        const size_t start = grid.start(first + i);
        const size_t length = grid.start(first + end - 1) + grid.length(first + end - 1) - start;
        std::memcpy(b + start, from, length);
        from += length;
        i = end;
      }
    }
  }

 private:
  bool bytes(void* p, size_t n) {
    if (ok_ && n > 0 && !source_.read(p, n)) ok_ = false;
    return ok_;
  }

  SnapshotSource& source_;
  bool ok_ = true;
  std::vector<uint8_t> scratch_;
};

// Goes over the list before a snapshot is loaded into a model that was in
// use: every table that starts out all zeros is made all zeros again, so
// that the reader, which writes only a sparse table's marked blocks, leaves
// it as in a model just made. Every other member the reader writes whole.
// Only the pages that hold a nonzero byte are written: the pages no run
// reached stay untouched (and take no memory).
class SparseClearer {
 public:
  static constexpr bool kLoads = false;
  void require(bool) {}
  template <typename T>
  void value(T&) {}
  template <typename T>
  void fixed(T&) {}
  template <typename T>
  void range(T&, int64_t, int64_t) {}
  template <typename T>
  void dense(T*, int64_t) {}
  void sparse(void* table, size_t n) {
    uint8_t* const b = static_cast<uint8_t*>(table);
    constexpr size_t kPage = 4096;
    for (size_t at = 0; at < n; at += kPage) {
      const size_t length = std::min(kPage, n - at);
      if (!zeroBytes(b + at, length)) std::memset(b + at, 0, length);
    }
  }

 private:
  static bool zeroBytes(const uint8_t* p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      any |= w;
    }
    for (; i < n; i++) any |= p[i];
    return any == 0;
  }
};

int popcount(uint32_t v) { return __builtin_popcount(v); }

}  // namespace

// Every member of every part of the model, in the stream's order. Members
// set by the constructor from the level alone are compared (fixed); the
// rest are read, then checked where the model indexes with them; members
// that follow from others (kept to save work per bit) are made again from
// them after loading.
struct SnapshotAccess {
  template <typename S>
  static void transfer(S& s, ModelState& ms) {
    s.fixed(ms.level);
    s.range(ms.lastBit, 0, 1);
    s.value(ms.bitTarget);
    s.value(ms.mapRateShift);
    s.value(ms.hitTarget);
    s.range(ms.partialByte, 1, 255);
    s.range(ms.bitIndex, 0, 7);
    s.range(ms.position, 0, std::numeric_limits<int32_t>::max() - 1);
    for (int32_t* b : {&ms.lastByte, &ms.byte2, &ms.byte3, &ms.byte4, &ms.byte5, &ms.byte6, &ms.byte7, &ms.byte8})
      s.range(*b, 0, 255);
    s.value(ms.recentBytes);
    s.value(ms.markedByteHistory);
    s.value(ms.byteClassHistory);
    s.value(ms.markedClassHistory);
    s.value(ms.nibbleHistory);
    s.value(ms.missHistory);
    s.value(ms.nearMissHistory);
    s.value(ms.missCount);
    // The rules the predictor keeps: the map rate follows the position, the
    // target the last bit, the partial byte the bit index, the miss count
    // the miss flags of the last byte.
    const MapRate rate = ms.position >= kMapRateLate.fromPosition     ? kMapRateLate
                         : ms.position >= kMapRateMiddle.fromPosition ? kMapRateMiddle
                                                                      : kMapRateStart;
    s.require(ms.mapRateShift == rate.rateShift && ms.hitTarget == rate.hitTarget);
    s.require(ms.bitTarget == (ms.lastBit ? ms.hitTarget : 0));
    s.require((ms.partialByte >> ms.bitIndex) == 1);
    s.require(ms.missCount == popcount(ms.missHistory & 0xFF));
  }

  template <typename S>
  static void transfer(S& s, RandomTable& random) {
    s.dense(random.words, 64);
    s.value(random.index);
  }

  template <typename S>
  static void transfer(S& s, HistoryBuffer& history) {
    s.fixed(history.mask);
    s.sparse(history.bytes.data(), static_cast<size_t>(history.bytes.size()));
  }

  template <typename S>
  static void transfer(S& s, ContextHashTable& t) {
    const int64_t count = t.cursors_.size();
    const uint64_t bytes = static_cast<uint64_t>(t.buckets_.size()) * sizeof(HashBucket);
    s.fixed(t.bucketMask);
    s.fixed(t.checksumShift);
    s.range(t.contextsSet, 0, count);
    s.sparse(t.buckets_.data(), static_cast<size_t>(bytes));
    ContextCursor* const cursors = t.cursors_.data();
    s.dense(cursors, count);
    BitHistoryMap* const maps = t.maps_.get();
    s.dense(maps, count);
    // Offsets into the buckets: the state byte (or none), the slot's seven
    // bytes and the run pair.
    for (int64_t i = 0; i < count; i++) {
      const ContextCursor& c = cursors[i];
      s.require(c.state == ContextHashTable::kNone || c.state < bytes);
      s.require(uint64_t{c.slot} + 6 < bytes);
      s.require(uint64_t{c.run} + 1 < bytes);
      s.require(maps[i].lastState >= 0 && maps[i].lastState <= 255);
    }
    // The per-byte checksums follow from the cursors' hashes.
    if (S::kLoads) {
      for (int64_t i = 0; i < count; i++) t.checksums_[i] = t.checksumOf(static_cast<int>(i));
    }
  }

  template <typename S>
  static void transfer(S& s, NeuralMixer& m) {
    s.fixed(m.inputCount);
    s.fixed(m.setCount);
    s.fixed(m.selectCount);
    s.range(m.inputsUsed, 0, m.inputCount);
    s.require(m.inputsUsed % 8 == 0);
    s.dense(m.inputs, m.inputCount);
    s.dense(m.weights, int64_t{m.inputCount} * m.setCount);
    s.range(m.contextsUsed, 0, m.selectCount);
    // Only a six-set selection trains: a mixer holds six sets or none.
    s.require(m.contextsUsed == 0 || m.contextsUsed == NeuralMixer::kFusedSets);
    // A field the mixer no longer has, always 0: the stream keeps its place.
    int32_t formerBase = 0;
    s.fixed(formerBase);
    s.dense(m.contexts, m.selectCount);
    s.dense(m.outputs, m.selectCount);
    for (int i = 0; i < m.selectCount; i++) {
      s.require(m.contexts[i] >= 0 && m.contexts[i] < m.setCount);
      s.require(m.outputs[i] >= 0 && m.outputs[i] < kProbabilityOne);
    }
    s.range(m.trainingProbability, 0, kProbabilityOne - 1);
    // What the mixer keeps of its own last prediction (the sets it found,
    // the error up to which training would change nothing) is not the
    // loaded one's: forgotten, it is found again from the loaded members.
    if (S::kLoads) {
      m.setsSelected_ = false;
      m.quietError_ = -1;
      m.pending_.count = 0;
    }
    uint8_t layered = m.nextLayer != nullptr;
    s.fixed(layered);
    if (m.nextLayer) transfer(s, *m.nextLayer);
  }

  template <typename S>
  static void transfer(S& s, RunMap& r) {
    s.fixed(r.entryMask_);
    s.sparse(r.entries_, (size_t{r.entryMask_} + 1 + 6) * sizeof(RunEntry));
    s.range(r.current_, 0, r.entryMask_);
  }

  template <typename S>
  static void transfer(S& s, DirectMap& d) {
    s.fixed(d.entryCount_);
    s.dense(d.entries_.data(), d.entryCount_);
    s.range(d.contextBase_, 0, d.entryCount_ - 256);
    s.require(d.contextBase_ % 256 == 0);
    s.range(d.current_, 0, d.entryCount_ - 1);
  }

  template <typename S>
  static void transfer(S& s, SecondaryEstimator& e) {
    const int64_t n = e.table_.size();
    s.dense(e.table_.data(), n);
    s.range(e.index, 0, n - 2);
  }

  template <typename S>
  static void transfer(S& s, MatchModel& m) {
    s.fixed(m.tableMask_);
    s.sparse(m.matchTable_.data(), static_cast<size_t>(m.matchTable_.size()) * sizeof(uint32_t));
    s.range(m.matchHash, 0, m.tableMask_);
    s.value(m.matchPtr);
    s.range(m.matchLength, 0, MatchModel::kMaxLength);
  }

  template <typename S>
  static void transfer(S& s, WordModel& w, const ModelState& ms) {
    transfer(s, w.wordTable_);
    s.value(w.letterHistory);
    s.value(w.spaceCount);
    s.range(w.wordsInSentence, 0, 63);
    s.range(w.column, 0, 31);
    s.value(w.currentWord_);
    s.dense(w.previousWord_, 4);
    s.value(w.spaceHistory_);
    s.value(w.letterCount_);
    s.range(w.lineStart_, -2, ms.position);
    s.range(w.prevLineStart_, -3, ms.position);
    s.dense(w.followersOfByte_.data(), static_cast<int64_t>(w.followersOfByte_.size()));
    s.dense(w.followersOfPair_.data(), static_cast<int64_t>(w.followersOfPair_.size()));
    s.dense(w.contexts_, WordModel::kContextCount);
    s.require(w.spaceCount == popcount(w.spaceHistory_) && w.letterCount_ == popcount(w.letterHistory));
    s.require(w.prevLineStart_ < w.lineStart_);
  }

  template <typename S>
  static void transfer(S& s, SparseModel& m) {
    transfer(s, m.sparseTable_);
    for (DirectMap& d : m.maps_) transfer(s, d);
    s.dense(m.contexts_, SparseModel::kContextCount);
    s.dense(m.mapContexts_, SparseModel::kMapCount);
  }

  template <typename S>
  static void transfer(S& s, LowOrderModel& m, const ModelState& ms) {
    for (ContextHashTable& t : m.tables_) transfer(s, t);
    for (std::vector<int32_t>* seen : {&m.lastSeenByte_, &m.lastSeenPair_}) {
      s.dense(seen->data(), static_cast<int64_t>(seen->size()));
      // Distances to the position are taken in int32_t.
      for (int32_t p : *seen) s.require(p >= 0 && p <= ms.position);
    }
    s.dense(m.contexts_, LowOrderModel::kContextCount);
  }

  template <typename S>
  static void transfer(S& s, ModelHub& h, const ModelState& ms) {
    uint8_t full = h.fullModel_;
    s.fixed(full);
    transfer(s, h.orderTable);
    transfer(s, h.runMap7);
    transfer(s, h.runMap9);
    transfer(s, h.runMap11);
    transfer(s, h.mixer);
    transfer(s, h.match);
    s.require(h.word.has_value() == h.fullModel_ && h.sparse.has_value() == h.fullModel_ &&
              h.lowOrder.has_value() == h.fullModel_);
    if (h.fullModel_ && h.word && h.sparse && h.lowOrder) {
      transfer(s, *h.word, ms);
      transfer(s, *h.sparse);
      transfer(s, *h.lowOrder, ms);
    }
    s.dense(h.orderHash, ModelHub::kMaxOrder + 1);
    s.value(h.sentenceByteHistory);
    s.range(h.contextOrder, 0, weight_sets::kOrders - 1);
    // The weight-set contexts' byte parts are made again for the loaded
    // position.
    if (S::kLoads) h.byteSets_.position = -1;
  }

  template <typename S>
  static void transfer(S& s, BitPredictor& p, const ModelState& ms) {
    EstimatorChain& e = p.estimators;
    for (SecondaryEstimator* estimator : {&e.e1, &e.e2, &e.e3, &e.e4, &e.e5, &e.e6}) transfer(s, *estimator);
    transfer(s, p.hub, ms);
    // So are the estimators' contexts.
    if (S::kLoads) p.estimatorContexts_.position = -1;
  }

  template <typename S>
  static void transfer(S& s, Model& m) {
    uint32_t version = kSnapshotStreamVersion;
    s.fixed(version);
    // The meter: the loaded model must hold what the saved one did.
    s.fixed(m.meter_->current);
    s.fixed(m.meter_->peak);
    transfer(s, m.state_);
    transfer(s, m.random_);
    transfer(s, m.history_);
    uint8_t predicts = m.predictor_.has_value();
    s.fixed(predicts);
    if (m.predictor_) transfer(s, *m.predictor_, m.state_);
    uint32_t end = kStreamEnd;
    s.fixed(end);
  }
};

bool saveModelSnapshot(const Model& model, SnapshotSink& sink) {
  SnapshotWriter writer(sink);
  // The writer only reads through the reference the shared list takes.
  SnapshotAccess::transfer(writer, const_cast<Model&>(model));
  return writer.ok();
}

std::unique_ptr<Model> loadModelSnapshot(int level, SnapshotSource& source, ModelOptions options) {
  if (level < 0 || level > 9) return nullptr;
  auto model = std::make_unique<Model>(level, options);
  SnapshotReader reader(source);
  SnapshotAccess::transfer(reader, *model);
  if (!reader.ok()) return nullptr;
  return model;
}

bool reloadModelSnapshot(Model& model, SnapshotSource& source) {
  SparseClearer clearer;
  SnapshotAccess::transfer(clearer, model);
  SnapshotReader reader(source);
  SnapshotAccess::transfer(reader, model);
  return reader.ok();
}

}  // namespace lumex
