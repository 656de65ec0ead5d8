#include "archive/priming/model_priming.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <zstd.h>

#include "archive/format/checksum.h"
#include "archive/priming/model_cache.h"
#include "archive/report/run_failure.h"
#include "archive/report/run_observer.h"
#include "archive/priming/training_file.h"
#include "common/run_messages.h"
#include "model/model_coder.h"
#include "model/model_snapshot.h"
#include "common/data_directories.h"

namespace lumex {

namespace {

// The priming coder's output is never read: it goes to a stream that
// accepts every write and keeps nothing, so priming creates no file.
ssize_t discardBytes(void*, const char*, size_t n) { return static_cast<ssize_t>(n); }

FILE* openDiscardingSink() {
  cookie_io_functions_t io = {nullptr, discardBytes, nullptr, nullptr};
  return fopencookie(nullptr, "wb", io);
}

// Tells the observer that priming starts, and that it ends however it
// ends (a run that fails unwinds through here).
class PrimingSpan {
 public:
  PrimingSpan(RunReporter& reporter, int level) : reporter_(reporter) { reporter_.primingStarted(level); }
  ~PrimingSpan() { reporter_.primingEnded(); }
  PrimingSpan(const PrimingSpan&) = delete;
  PrimingSpan& operator=(const PrimingSpan&) = delete;

 private:
  RunReporter& reporter_;
};

}  // namespace

// Makes the run's model and codes a zero filter-type byte and the first
// 463780 bytes of the training file (255 past its end), so every archive
// starts from the same trained model. The model keeps what this taught it;
// the coded bytes are dropped. Its tables are made once the training file is
// open. trainingChecksum receives the checksum of the 463780 bytes as coded.
//
// The result depends only on the build, the level and those bytes, so at
// levels 1 to 9 it is kept in the per-user cache (archive/model_cache.h):
// a run that finds it there loads it instead of priming, and a run that
// primes saves it for the next.
std::unique_ptr<Model> primeModel(int level, const ModelCache& options, uint64_t& trainingChecksum,
                                  RunReporter& reporter) {
  const PrimingSpan span(reporter, level);
  FILE* training = openTrainingFile();
  note(".");
  // Past the end of the file (or a read error) the bytes are 255.
  std::vector<uint8_t> bytes(kTrainingBytes, 255);
  size_t got = 0;
  while (got < bytes.size()) {
    const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, training);
    if (n == 0) break;
    got += n;
  }
  std::fclose(training);
  trainingChecksum = checksumOf(bytes.data(), bytes.size());

  ModelCacheSettings cache;
  if (level > 0) {
    for (const std::string& warning : options.settingWarnings) message(MessageLevel::kWarning, warning);
    cache.folder = options.folder;
    cache.maxBytes = options.maxBytes;
  }
  if (!cache.folder.empty()) {
    if (std::unique_ptr<Model> model = loadSnapshot(cache.folder, level, trainingChecksum)) {
      note("..\n");
      return model;
    }
  }
  FILE* sink = openDiscardingSink();
  if (!sink) {
    errorCoded(codeOf(ErrorCode::kOutOfMemory), "Out of memory\n");
    failRun();
  }
  auto model = std::make_unique<Model>(level);
  {
    ModelCoder coder(*model, ModelCoder::kCompress, sink);
    coder.encodeByte(0);
    note(".");
    for (const uint8_t c : bytes) coder.encodeByte(c);
    note(".");
    coder.flush();
  }
  std::fclose(sink);
  note("\n");
  if (!cache.folder.empty()) saveSnapshot(cache, *model, trainingChecksum);
  return model;
}


namespace {

// The snapshot a PrimedModel keeps is compressed with zstd's fastest level
// (a primed model's tables are mostly zeros and small counts: level 1's
// 36 MB take 9 MB, level 4's 58 MiB): it is kept beside the models of all
// the threads, and uncompressed it took as much memory as one more model.
class CompressingSink final : public SnapshotSink {
 public:
  explicit CompressingSink(std::vector<std::string>& pieces)
      : pieces_(pieces), cctx_(ZSTD_createCCtx()), out_(ZSTD_CStreamOutSize()) {
    failed_ = !cctx_ || ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 1));
  }
  ~CompressingSink() override { ZSTD_freeCCtx(cctx_); }
  CompressingSink(const CompressingSink&) = delete;
  CompressingSink& operator=(const CompressingSink&) = delete;

  bool write(const void* data, size_t n) override {
    ZSTD_inBuffer in = {data, n, 0};
    while (!failed_ && in.pos < in.size) step(in, ZSTD_e_continue);
    return !failed_;
  }
  // Ends the frame.
  bool finish() {
    ZSTD_inBuffer in = {nullptr, 0, 0};
    while (!failed_ && step(in, ZSTD_e_end) != 0) {
    }
    return !failed_;
  }

 private:
  // One step; what zstd has left to flush.
  size_t step(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
    ZSTD_outBuffer out = {out_.data(), out_.size(), 0};
    const size_t left = ZSTD_compressStream2(cctx_, &out, &in, mode);
    if (ZSTD_isError(left)) {
      failed_ = true;
      return 0;
    }
    if (out.pos > 0) pieces_.emplace_back(out_.data(), out.pos);
    return left;
  }

  std::vector<std::string>& pieces_;
  ZSTD_CCtx* cctx_;
  std::vector<char> out_;
  bool failed_ = false;
};

class DecompressingSource final : public SnapshotSource {
 public:
  explicit DecompressingSource(const std::vector<std::string>& pieces)
      : pieces_(pieces), dctx_(ZSTD_createDCtx()) {}
  ~DecompressingSource() override { ZSTD_freeDCtx(dctx_); }
  DecompressingSource(const DecompressingSource&) = delete;
  DecompressingSource& operator=(const DecompressingSource&) = delete;

  bool read(void* data, size_t n) override {
    if (!dctx_) return false;
    ZSTD_outBuffer out = {data, n, 0};
    while (out.pos < out.size) {
      if (in_.pos == in_.size && next_ < pieces_.size()) {
        in_ = {pieces_[next_].data(), pieces_[next_].size(), 0};
        next_++;
      }
      const size_t before = out.pos, taken = in_.pos;
      if (ZSTD_isError(ZSTD_decompressStream(dctx_, &out, &in_))) return false;
      // Nothing more: the stream ends short of n.
      if (out.pos == before && in_.pos == taken && next_ == pieces_.size()) return false;
    }
    return true;
  }

 private:
  const std::vector<std::string>& pieces_;
  size_t next_ = 0;  // the piece after the one in in_
  ZSTD_DCtx* dctx_;
  ZSTD_inBuffer in_ = {nullptr, 0, 0};
};

}  // namespace

std::unique_ptr<Model> copyOfPrimedModel(const PrimedModel& primed, uint64_t& trainingChecksum) {
  const PrimedModel::State& state = primed.state();
  trainingChecksum = state.trainingChecksum;
  std::unique_ptr<Model> model;
  {
    std::lock_guard<std::mutex> lock(state.spareLock);
    if (!state.spareModels.empty()) {
      model = std::move(state.spareModels.back());
      state.spareModels.pop_back();
    }
  }
  if (model) {
    DecompressingSource source(state.snapshot);
    if (reloadModelSnapshot(*model, source)) return model;
    model.reset();
  }
  DecompressingSource source(state.snapshot);
  model = loadModelSnapshot(primed.level(), source);
  if (!model) throw std::bad_alloc();  // its own snapshot: only memory can fail
  return model;
}

void handBack(const PrimedModel& primed, std::unique_ptr<Model> model, WordTable words) {
  const PrimedModel::State& state = primed.state();
  if (model && model->level() != primed.level()) model.reset();
  std::unique_ptr<WordTable> kept;
  if (words.keepsWords()) kept = std::make_unique<WordTable>(std::move(words));
  std::lock_guard<std::mutex> lock(state.spareLock);
  if (model) state.spareModels.push_back(std::move(model));
  if (kept && !state.sharedWords) state.sharedWords = std::move(kept);
  // What is not kept is freed once the lock is let go.
}

WordTable sparedWords(const PrimedModel& primed) {
  const PrimedModel::State& state = primed.state();
  std::lock_guard<std::mutex> lock(state.spareLock);
  return state.sharedWords ? state.sharedWords->shared() : WordTable();
}

bool SharedWordsExchange::offer(WordTable& words) {
  std::lock_guard<std::mutex> lock(state_.spareLock);
  if (!state_.sharedWords) return false;
  if (!words.keepsWords()) words = state_.sharedWords->shared();
  return true;
}

void SharedWordsExchange::beforeLoad(WordTable& words) {
  if (offer(words)) return;
  loading_ = std::unique_lock<std::mutex>(state_.loadLock);
  if (offer(words)) loading_.unlock();  // another run's load made them meanwhile
}

void SharedWordsExchange::afterLoad(WordTable& words) {
  if (!loading_.owns_lock()) return;
  {
    std::lock_guard<std::mutex> lock(state_.spareLock);
    if (!state_.sharedWords && words.hasSource()) state_.sharedWords = std::make_unique<WordTable>(words.shared());
  }
  loading_.unlock();
}

PrimedModel::PrimedModel(std::unique_ptr<State> state) : state_(std::move(state)) {}
PrimedModel::~PrimedModel() = default;
int PrimedModel::level() const { return state_->level; }

std::shared_ptr<const PrimedModel> PrimedModel::make(int level, const ArchiveOptions& options, RunReport* report) {
  return primedModelOf(level, options, report);
}

std::shared_ptr<const PrimedModel> primedModelOf(int level, const ArchiveOptions& options, RunReport* report) {
  RunReporter reporter(options.observer);
  RunMessageScope messages(&reporter);
  std::vector<DataPlace> places;
  for (const std::string& d : options.dataDirectories) places.push_back({d, options.dataDirectoryRole});
  DataPlacesScope data(std::move(places));
  std::shared_ptr<const PrimedModel> primed;
  RunStatus status = RunStatus::kFailed;
  try {
    if (level < 0 || level > 9) {
      errorCoded(codeOf(ErrorCode::kUsage), "Bad level %d (use 0 to 9)\n", level);
    } else {
      auto state = std::make_unique<PrimedModel::State>();
      state->level = level;
      std::unique_ptr<Model> model = primeModel(level, options.cache, state->trainingChecksum, reporter);
      CompressingSink sink(state->snapshot);
      if (saveModelSnapshot(*model, sink) && sink.finish()) {
        // The first run takes this model instead of making another: its
        // memory would stay with this thread's heap once freed.
        state->spareModels.push_back(std::move(model));
        primed.reset(new PrimedModel(std::move(state)));
        status = RunStatus::kOk;
      }
    }
  } catch (const RunFailure&) {
  } catch (const std::bad_alloc&) {
    errorCoded(codeOf(ErrorCode::kOutOfMemory), "Out of memory\n");
    status = RunStatus::kOutOfMemory;
  }
  if (report) {
    *report = std::move(reporter.report());
    report->status = status;
  }
  return primed;
}

}  // namespace lumex
