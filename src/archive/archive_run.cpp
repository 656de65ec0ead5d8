// The run of the archiver: the mode decision, the writer's and the
// reader's stages in their order (header or magic-line check, priming,
// stream start, the loop over the stored files, flush, statistics), what
// the run does when it fails, and the library's Archiver over it. The rest
// of creating is in archive_writer.cpp, of reading an existing archive in
// archive_reader.cpp, what becomes of each decoded file in
// stored_file_actions.cpp.
#include "archive/archive_run.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/checksum.h"
#include "archive/model_priming.h"
#include "archive/run_failure.h"
#include "archive/segmented_archive.h"
#include "archive/worker_pool.h"
#include "coding/run_messages.h"
#include "transform/data_directories.h"
#include "transform/printable_name.h"

namespace lumex {

namespace {


// The folder part of a path, with its slash; "" for a name in the working
// directory.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<DataPlace> dataPlacesOf(const ArchiveOptions& options) {
  std::vector<DataPlace> places;
  for (const std::string& d : options.dataDirectories) places.push_back({d, options.dataDirectoryRole});
  return places;
}

// The folder of the dictionaries the run's transform uses.
std::string dictionaryDirectoryOf(const ArchiveOptions& options) {
  DataPlacesScope data(dataPlacesOf(options));
  return dictionaryDirectory();
}

}  // namespace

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

ArchiveWriter::ArchiveWriter(ArchiveOptions options, MemoryRun memory)
    : RunContext(std::move(options), std::move(memory)) {}

ArchiveWriter::~ArchiveWriter() {
  coder_.reset();
  if (archive_) std::fclose(archive_);
  archive_ = nullptr;
  if (standardInputFile_ >= 0) close(standardInputFile_);
  // A created archive that did not get its final name is not left behind.
  if (!archiveNamed_ && !temporaryPath_.empty()) unlink(temporaryPath_.c_str());
}

ArchiveReader::ArchiveReader(ArchiveOptions options, MemoryRun memory)
    : RunContext(std::move(options), std::move(memory)) {}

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
    error("Out of memory\n");
    report.status = RunStatus::kOutOfMemory;
  } catch (const ThreadStartFailure& e) {
    error("A thread could not be started: %s\n", e.code().message().c_str());
    report.status = RunStatus::kFailed;
  } catch (const std::exception& e) {
    error("The run failed: %s\n", e.what());
    report.status = RunStatus::kFailed;
  }
  report.checksums = checksumState();
  report.fileBytes = sizeTotal_;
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
  error("Bad level %d (use 0 to 9)\n", options_.level);
  return false;
}

int ArchiveWriter::stages() {
  if (!levelInRange()) return 1;
  refuseExistingArchive();
  createHeader();
  if (segmented_) return segmentedStatus_;
  const int level = readMagicLine();
  transform_.dictionaryObserver = [this](const char* path, FILE* file) { dictionaries_.note(path, file); };
  // Scratch data that outgrows memory goes beside the archive being made.
  transform_.scratchFolder = folderOf(options_.archive);
  fseeko(archive_, 0, SEEK_END);
  dataStart_ = ftello(archive_);
  prime(level);
  startCoder(ModelCoder::kCompress);
  codeEntries();
  fseeko(archive_, dataPosition_, SEEK_SET);
  coder_->flush();
  checksums_.training = trainingChecksum_;
  const int64_t size = finishArchive();
  printStatistics(sizeTotal_, size, size);
  return failed_ ? 1 : 0;
}

int ArchiveReader::stages() {
  if (!levelInRange()) return 1;
  if (!inMemory() && isSegmentedArchive(options_.archive)) return segmentedRead();
  if (options_.mode == ArchiveMode::kList) return list();
  // Extraction to an output stream never creates an archive.
  openArchive(options_.mode == ArchiveMode::kExtract || options_.mode == ArchiveMode::kTest || options_.output);
  // Gone since the mode was decided.
  if (!archive_) failWithSystemError(archiveName());
  reportIgnoredNames(printableName(options_.archive) +
                     (options_.mode == ArchiveMode::kTest ? " is tested" : " exists, so it is extracted"));
  const int level = readMagicLine();
  transform_.dictionaryObserver = [this](const char* path, FILE* file) { dictionaries_.note(path, file); };
  findCodedData();
  if (options_.mode != ArchiveMode::kTest && !inMemory() && checksums_.metadata.present) {
    restoreMask_ = restoreMask();
    restorer_ = std::make_unique<EntryRestorer>(checksums_.metadata.entries, restoreMask_);
    restorer_->noteExisting();
  }
  prime(level);
  checkTrainingFile(level);
  startCoder(ModelCoder::kDecompress);
  codeEntries();
  finishStream();
  // Not for a run that found the coded data cut or damaged.
  if (!truncated_) {
    restoreEntries();
    fseeko(archive_, 0, SEEK_END);
    const int64_t size = ftello(archive_);
    printStatistics(size, sizeTotal_, size);
  }
  return failed_ ? 1 : 0;
}

[[noreturn]] void RunContext::failWithSystemError(const char* name) {
  reportNameError(name);
  failRun();
}

[[noreturn]] void RunContext::failDamagedHeader(const char* damage) {
  error("Archive %s has a damaged header: %s\n", shownName(), damage);
  failRun();
}

// The names a run does not use: "LEAD; ignored: a b".
void RunContext::reportIgnoredNames(const std::string& lead) {
  if (options_.names.empty()) return;
  std::string text = lead + "; ignored:";
  for (const std::string& name : options_.names) text += " " + printableName(name);
  message(MessageLevel::kWarning, text + "\n");
}

// An archive is created only under a name that does not exist yet; the
// created archive is written under a temporary name and takes the final
// one only when complete.
void ArchiveWriter::refuseExistingArchive() {
  openArchive(false);
  if (archive_) {
    error("%s exists; it is not replaced\n", shownName());
    failRun();
  }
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
  fseeko(archive_, headerPosition_, SEEK_SET);
  LineInfo info;
  while (const char* line = readLine(archive_, line_, &info, 0)) {
    bool tooLarge = false;
    const int32_t size = parseSize(line, &tooLarge);
    const std::string name = parseName(line);
    sizeTotal_ += size;  // each size below 2^31: the check ends the run at the first total past the limit
    if (const char* damage = headerLineDamage(info, size, sizeTotal_, tooLarge)) failDamagedHeader(damage);
    note("%ld\t%s", static_cast<long>(size), printableName(name).c_str());
    note(": ");
    reporter_.fileStarted(name, size);

    headerPosition_ = ftello(archive_);
    fseeko(archive_, dataPosition_, SEEK_SET);
    dictionaries_.clear();
    codeEntry(name, size);
    fileIndex_++;
    dataPosition_ = ftello(archive_);
    fseeko(archive_, headerPosition_, SEEK_SET);
    if (truncated_) {
      reportMissingEntries();
      break;
    }
  }
}

// After the coded data ended inside a file: each file listed after it has
// none of its bytes in the archive, and gets its line saying so.
void RunContext::reportMissingEntries() {
  const char* result = options_.mode == ArchiveMode::kTest ? "missing\n" : "missing, not extracted\n";
  while (const char* line = readLine(archive_, line_, nullptr, 0)) {
    const int32_t size = parseSize(line);
    const std::string name = parseName(line);
    note("%ld\t%s", static_cast<long>(size), printableName(name).c_str());
    note(": ");
    reporter_.fileStarted(name, size);
    note("%s", result);
    reporter_.fileResult(FileStatus::kFailed);
  }
}

// The end of the coded data of an existing archive: what it tells of the
// archive's damage.
void ArchiveReader::finishStream() {
  fseeko(archive_, dataPosition_, SEEK_SET);
  if (!truncated_) {
    if (coder_->streamCutShort()) {
      error(verified() ? "%s: the archive is damaged: its coded data ends early\n"
                       : "%s: the archive is cut short: its coded data ends early\n",
             shownName());
      failed_ = true;
      truncated_ = true;
    } else if (coder_->bytesLeft() > 0) {
      error("%s: the coded data goes on after the last file; the archive is damaged\n", shownName());
      failed_ = true;
      truncated_ = true;
    } else if (verified() && fileIndex_ != checksums_.files.size()) {
      error("%s: the header lists %ld files, the checksums %ld; the archive is damaged\n", shownName(),
             static_cast<long>(fileIndex_), static_cast<long>(checksums_.files.size()));
      failed_ = true;
    }
  }
  if (options_.mode == ArchiveMode::kTest && !failed_ && !verified()) {
    note("%s decoded completely; without checksums it could only be checked for completeness\n",
                shownName());
  }
  if (options_.mode != ArchiveMode::kTest && !options_.names.empty()) {
    note("No more files to extract\n");
  }
}

ArchiveRun::ArchiveRun(ArchiveOptions options, MemoryRun memory)
    : options_(std::move(options)), memory_(std::move(memory)) {}

// The writer runs for a create, and for a name that does not exist when
// the mode is left to the archive (an existing name, one that cannot be
// looked at, a dangling symbolic link: the reader says why it cannot be
// read). Extraction to an output stream never creates an archive.
bool ArchiveRun::creates() const {
  if (memory_.archive || options_.mode == ArchiveMode::kCreate) return true;
  if (memory_.source || options_.mode != ArchiveMode::kAuto || options_.output) return false;
  struct stat st;
  return lstat(options_.archive.c_str(), &st) != 0 && errno == ENOENT;
}

RunReport ArchiveRun::run() {
  if (done_) return RunReport();
  done_ = true;
  if (creates()) return ArchiveWriter(std::move(options_), std::move(memory_)).run();
  return ArchiveReader(std::move(options_), std::move(memory_)).run();
}

Archiver::Archiver(ArchiveOptions options) : run_(std::make_unique<ArchiveRun>(std::move(options))) {}

Archiver::~Archiver() = default;
Archiver::Archiver(Archiver&&) noexcept = default;
Archiver& Archiver::operator=(Archiver&&) noexcept = default;

RunReport Archiver::run() { return run_ ? run_->run() : RunReport(); }

std::string installedDataDirectory() { return builtInDataDirectory(); }

}  // namespace lumex
