// The model of a single-stream run and the archive's coder over it, with
// the transform that turns each file into the coded bytes and back, the
// dictionaries the file in hand uses, and the checksum of the training
// bytes the model was primed with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "archive/files/dictionary_uses.h"
#include "archive/priming/model_priming.h"
#include "archive/report/run_observer.h"
#include "lumex.h"
#include "model/model.h"
#include "model/model_coder.h"
#include "transform/word_transform.h"

namespace lumex {

class RunCoder {
 public:
  // The transform reads the dictionaries the options' data places give;
  // shared (may be null) is a primed model runs in memory start from.
  RunCoder(const ArchiveOptions& options, std::shared_ptr<const PrimedModel> shared);
  // Ends the coder and hands the model back to the shared one.
  ~RunCoder();
  RunCoder(const RunCoder&) = delete;
  RunCoder& operator=(const RunCoder&) = delete;

  // The model of the level: a copy of the shared one when it has that
  // level, else primed (or loaded from the cache).
  void prime(int level, const ModelCache& cache, RunReporter& reporter);
  // The coder over the archive's coded data from start to end (-1: the
  // stream's end); in decompress mode at levels 1 to 9 it reads its first
  // bytes here. Its position is marked.
  void start(ModelCoder::Mode mode, FILE* archive, int64_t start, int64_t end);
  // Ends the coder: its sink flushes what it holds into the archive, so
  // this comes before the archive is closed.
  void end() { coder_.reset(); }
  // Out of memory: the coder and the model are given back at once.
  void release();

  ModelCoder& coder() { return *coder_; }
  Transform& transform() { return transform_; }
  // The dictionaries the transform opens while the file in hand is coded.
  DictionaryUses& dictionaries() { return dictionaries_; }
  const DictionaryUses& dictionaries() const { return dictionaries_; }
  void watchDictionaries();
  uint64_t trainingChecksum() const { return trainingChecksum_; }
  uint64_t peakMemory() const { return model_->memory().peak; }

  // Where the coded stream goes on: marked after each file; what was coded
  // since; the archive's stream put back there.
  void markPosition() { position_ = ftello(archive_); }
  int64_t codedSinceMark() const { return ftello(archive_) - position_; }
  void returnToMark() { fseeko(archive_, position_, SEEK_SET); }

 private:
  std::shared_ptr<const PrimedModel> shared_;
  Transform transform_;
  std::unique_ptr<WordsExchange> wordsExchange_;  // with the other runs from shared_
  DictionaryUses dictionaries_;
  std::unique_ptr<Model> model_;       // from priming on
  std::unique_ptr<ModelCoder> coder_;  // over model_
  uint64_t trainingChecksum_ = 0;
  FILE* archive_ = nullptr;  // borrowed: the stream the coder codes
  int64_t position_ = 0;
};

}  // namespace lumex
