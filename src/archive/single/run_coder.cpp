#include "archive/single/run_coder.h"

#include <utility>

#include "archive/single/run_context.h"

namespace lumex {

RunCoder::RunCoder(const ArchiveOptions& options, std::shared_ptr<const PrimedModel> shared)
    : shared_(std::move(shared)), transform_(dictionaryDirectoryOf(options)) {
  // Runs that share a primed model read the words an earlier one loaded,
  // without a copy: a load of the same dictionary bytes takes them back.
  // Their first loads wait for each other until one has made them.
  if (shared_) {
    transform_.words = sparedWords(*shared_);
    wordsExchange_ = std::make_unique<SharedWordsExchange>(*shared_);
    transform_.wordsExchange = wordsExchange_.get();
  }
}

RunCoder::~RunCoder() {
  coder_.reset();
  if (shared_) handBack(*shared_, std::move(model_), std::move(transform_.words));
}

void RunCoder::prime(int level, const ModelCache& cache, RunReporter& reporter) {
  if (shared_ && shared_->level() == level) {
    model_ = copyOfPrimedModel(*shared_, trainingChecksum_);
    return;
  }
  model_ = primeModel(level, cache, trainingChecksum_, reporter);
}

void RunCoder::start(ModelCoder::Mode mode, FILE* archive, int64_t start, int64_t end) {
  archive_ = archive;
  fseeko(archive_, start, SEEK_SET);
  coder_ = std::make_unique<ModelCoder>(*model_, mode, archive_, end < 0 ? -1 : end - start);
  markPosition();
}

void RunCoder::release() {
  coder_.reset();
  model_.reset();
}

void RunCoder::watchDictionaries() {
  transform_.dictionaryObserver = [this](const char* path, FILE* file) { dictionaries_.note(path, file); };
}

}  // namespace lumex
