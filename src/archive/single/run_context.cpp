// The run of the archiver: the mode decision, the writer's and the
// reader's stages in their order (header or magic-line check, priming,
// stream start, the loop over the stored files, flush, statistics), what
// the run does when it fails, and the library's Archiver over it. The rest
// of creating is in archive_writer.cpp, of reading an existing archive in
// archive_reader.cpp, what becomes of each decoded file in
// stored_file_actions.cpp.
#include "archive/single/run_context.h"
#include "archive/single/archive_reader.h"
#include "archive/single/archive_writer.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <exception>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/format/checksum.h"
#include "archive/priming/model_priming.h"
#include "archive/report/run_failure.h"
#include "archive/segmented/worker_pool.h"
#include "archive/report/run_statistics.h"
#include "archive/segmented/segmented_archive.h"
#include "common/run_messages.h"
#include "common/data_directories.h"
#include "common/printable_name.h"

namespace lumex {

namespace {



}  // namespace

std::vector<DataPlace> dataPlacesOf(const ArchiveOptions& options) {
  std::vector<DataPlace> places;
  for (const std::string& d : options.dataDirectories) places.push_back({d, options.dataDirectoryRole});
  return places;
}

std::string dictionaryDirectoryOf(const ArchiveOptions& options) {
  DataPlacesScope data(dataPlacesOf(options));
  return dictionaryDirectory();
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void reportSystemError(const std::string& name, int error) {
  errno = error;
  reportNameError(name);
}

bool checksumOfStart(FILE* f, int64_t n, uint64_t& checksum) {
  if (fseeko(f, 0, SEEK_SET) != 0) return false;
  ByteHasher hasher;
  for (int64_t i = 0; i < n; i++) {
    const int c = getc(f);
    if (c == EOF) return false;
    hasher.add(c);
  }
  checksum = hasher.digest();
  return true;
}

RunContext::RunContext(ArchiveOptions options, MemoryRun memory)
    : options_(std::move(options)),
      startTime_(std::chrono::steady_clock::now()),
      reporter_(options_.observer),
      memory_(std::move(memory)),
      transform_(dictionaryDirectoryOf(options_)) {
  // Runs that share a primed model take over the words an earlier one
  // loaded: a load of the same dictionary bytes takes them back.
  // Runs that share a primed model read the words an earlier one loaded,
  // without a copy: a load of the same dictionary bytes takes them back.
  // Their first loads wait for each other until one has made them.
  if (memory_.model) {
    transform_.words = sparedWords(*memory_.model);
    wordsExchange_ = std::make_unique<SharedWordsExchange>(*memory_.model);
    transform_.wordsExchange = wordsExchange_.get();
  }
}

RunContext::~RunContext() {
  coder_.reset();
  if (memory_.model) handBack(*memory_.model, std::move(model_), std::move(transform_.words));
  if (archive_) std::fclose(archive_);
}




RunReport RunContext::run() {
  RunMessageScope messages(&reporter_);
  DataPlacesScope data(dataPlacesOf(options_));
  RunReport& report = reporter_.report();
  report.status = RunStatus::kFailed;
  try {
    report.status = stages() == 0 ? RunStatus::kOk : RunStatus::kFailed;
  } catch (const RunFailure&) {
    report.status = RunStatus::kFailed;
  } catch (const std::bad_alloc&) {
    // What was allocated is given back on the way out; the message needs
    // little memory.
    coder_.reset();
    model_.reset();
    errorCoded(codeOf(ErrorCode::kOutOfMemory), "Out of memory\n");
    report.status = RunStatus::kOutOfMemory;
  } catch (const ThreadStartFailure& e) {
    errorCoded(codeOf(ErrorCode::kThreadStart), "A thread could not be started: %s\n",
               e.code().message().c_str());
    report.status = RunStatus::kFailed;
  } catch (const std::exception& e) {
    error("The run failed: %s\n", e.what());
    report.status = RunStatus::kFailed;
  }
  report.checksums = checksumState();
  report.fileBytes = sizeTotal_;
  if (report.status != RunStatus::kOk) {
    report.error = reporter_.firstFault() != ErrorCode::kNone ? reporter_.firstFault() : ErrorCode::kOther;
  }
  return std::move(report);
}

// Only the reader looks for the checksums.
ChecksumState RunContext::checksumState() const {
  if (!checksumsRead_) return ChecksumState::kNotRead;
  switch (trailer_) {
    case TrailerStatus::kFound: return ChecksumState::kVerified;
    case TrailerStatus::kAbsent: return ChecksumState::kAbsent;
    case TrailerStatus::kUnknownVersion: return ChecksumState::kUnknownVersion;
    case TrailerStatus::kDamaged: return ChecksumState::kDamaged;
  }
  return ChecksumState::kNotRead;
}

bool RunContext::levelInRange() {
  if (options_.level >= 0 && options_.level <= 9) return true;
  errorCoded(codeOf(ErrorCode::kUsage), "Bad level %d (use 0 to 9)\n", options_.level);
  return false;
}



void RunContext::printStatistics(int64_t from, int64_t to, int64_t archiveSize) {
  reporter_.report().archiveBytes = archiveSize;
  reporter_.runFinished(runTotals(from, to, archiveSize, sizeTotal_, model_->memory().peak, startTime_));
}

[[noreturn]] void RunContext::failWithSystemError(const char* name) {
  const bool full = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
  const ErrorCode code = full ? ErrorCode::kNoSpace
                         : options_.mode == ArchiveMode::kCreate || memory_.archive ? ErrorCode::kCannotWrite
                                                                                      : ErrorCode::kCannotRead;
  FaultCodeScope scope(codeOf(code));
  reportNameError(name);
  failRun();
}

[[noreturn]] void RunContext::failDamagedHeader(const char* damage) {
  errorCoded(codeOf(ErrorCode::kDamagedArchive), "Archive %s has a damaged header: %s\n", shownName(), damage);
  failRun();
}

// The names a run does not use: "LEAD; ignored: a b".
void RunContext::reportIgnoredNames(const std::string& lead) {
  if (options_.names.empty()) return;
  std::string text = lead + "; ignored:";
  for (const std::string& name : options_.names) text += " " + printableName(name);
  message(MessageLevel::kWarning, text + "\n");
}


void RunContext::prime(int level) {
  if (memory_.model && memory_.model->level() == level) {
    model_ = copyOfPrimedModel(*memory_.model, trainingChecksum_);
    return;
  }
  model_ = primeModel(level, options_.cache, trainingChecksum_, reporter_);
}

// The archive's coder, over the primed model; in decompress mode at
// levels 1 to 9 it reads its first bytes here.
void RunContext::startCoder(ModelCoder::Mode mode) {
  fseeko(archive_, dataStart_, SEEK_SET);
  coder_ = std::make_unique<ModelCoder>(*model_, mode, archive_, dataEnd_ < 0 ? -1 : dataEnd_ - dataStart_);
  dataPosition_ = ftello(archive_);
}

void RunContext::codeEntries() {
  // With members chosen, the loop ends after the last one.
  size_t end = entries_.size();
  if (!taken_.empty()) {
    while (end > 0 && !taken_[end - 1]) end--;
    stoppedEarly_ = end < entries_.size();
  }
  for (size_t i = 0; i < end; i++) {
    const HeaderEntry& entry = entries_[i];
    if (!taken_.empty() && !taken_[i]) {
      dictionaries_.clear();
      passOverEntry(entry);
      fileIndex_++;
      dataPosition_ = ftello(archive_);
      if (truncated_) {
        reportMissingEntries();
        break;
      }
      continue;
    }
    sizeTotal_ += entry.size;
    reporter_.fileStarted(entry.name, entry.size);
    dictionaries_.clear();
    codeEntry(entry.name, entry.size);
    fileIndex_++;
    dataPosition_ = ftello(archive_);
    if (truncated_) {
      reportMissingEntries();
      break;
    }
  }
}

// After the coded data ended inside a file: each file listed after it has
// none of its bytes in the archive, and gets its line saying so.
void RunContext::reportMissingEntries() {
  const FileResult result =
      options_.mode == ArchiveMode::kTest ? FileResult::kMissing : FileResult::kMissingNotExtracted;
  for (size_t i = fileIndex_; i < entries_.size(); i++) {
    if (!taken_.empty() && !taken_[i]) continue;
    const HeaderEntry& entry = entries_[i];
    reporter_.fileStarted(entry.name, entry.size);
    reporter_.fileResult(FileStatus::kFailed, result, -1, ErrorCode::kCutShort);
  }
}


}  // namespace lumex
