// The run of the archiver: option, mode decision, header (create only),
// magic-line check, priming, stream start, per-file loop, flush, statistics.
#include "archive/archive_run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/checksum.h"
#include "archive/segmented_archive.h"
#include "archive/confined_path.h"
#include "archive/memory_files.h"
#include "archive/model_priming.h"
#include "archive/run_observer.h"
#include "archive/run_failure.h"
#include "archive/training_file.h"
#include "coding/numeric.h"
#include "coding/run_messages.h"
#include "transform/data_directories.h"
#include "transform/filter.h"
#include "transform/printable_name.h"

namespace lumex {

namespace {

// The system error for a name, with errno = error.
void reportSystemError(const std::string& name, int error) {
  errno = error;
  reportNameError(name);
}

const char* checksumNote(TrailerStatus status) {
  switch (status) {
    case TrailerStatus::kAbsent:
      return "holds no checksums (made by an earlier writer): the files are not verified";
    case TrailerStatus::kUnknownVersion:
      return "holds checksums of a later record version: the files are not verified";
    default:
      return nullptr;
  }
}

const char kChecksumMismatch[] = "checksum mismatch";

// The folder part of a path, with its slash; "" for a name in the working
// directory.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The checksum of the first n bytes of a stream; false when they cannot all
// be read. Leaves the position undefined.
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

}  // namespace

// ---- the run ----

namespace {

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

ArchiveRun::ArchiveRun(ArchiveOptions options, MemoryRun memory)
    : options_(std::move(options)),
      startTime_(std::chrono::steady_clock::now()),
      reporter_(options_.observer),
      memory_(std::move(memory)),
      transform_(dictionaryDirectoryOf(options_)) {}

// In memory a stored file's source is its position in the input, so two
// files of one name (pieces of a file, a file given twice) stay apart.
const MemoryFile* ArchiveRun::memoryInput(const NameToStore& name) const {
  const size_t i = static_cast<size_t>(std::strtoull(name.source.c_str(), nullptr, 10));
  return i < memory_.input->size() ? &(*memory_.input)[i] : nullptr;
}

int64_t ArchiveRun::memorySize(const NameToStore& name) const {
  const MemoryFile* file = memoryInput(name);
  return file ? static_cast<int64_t>(file->bytes.size()) : -1;
}

// Where a stored file is read from: its file, or in memory the bytes of
// the file of that name.
FILE* ArchiveRun::openSource(const NameToStore& name, const char*& problem) {
  if (!inMemory()) return openToStore(name, problem);
  problem = nullptr;
  if (const MemoryFile* file = memoryInput(name)) return memoryFile(file->bytes);
  errno = ENOENT;
  return nullptr;
}

ArchiveRun::~ArchiveRun() {
  coder_.reset();
  if (archive_) std::fclose(archive_);
  // A created archive that did not get its final name is not left behind.
  if (create_ && !archiveNamed_ && !temporaryPath_.empty()) unlink(temporaryPath_.c_str());
}

RunReport ArchiveRun::run() {
  if (done_) return RunReport();
  done_ = true;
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
    model_.reset();
    coder_.reset();
    error("Out of memory\n");
    report.status = RunStatus::kOutOfMemory;
  }
  report.checksums = checksumState();
  report.fileBytes = sizeTotal_;
  return std::move(report);
}

ChecksumState ArchiveRun::checksumState() const {
  if (create_ || !checksumsRead_) return ChecksumState::kNotRead;
  switch (trailer_) {
    case TrailerStatus::kFound: return ChecksumState::kVerified;
    case TrailerStatus::kAbsent: return ChecksumState::kAbsent;
    case TrailerStatus::kUnknownVersion: return ChecksumState::kUnknownVersion;
    case TrailerStatus::kDamaged: return ChecksumState::kDamaged;
  }
  return ChecksumState::kNotRead;
}

int ArchiveRun::stages() {
  {
    if (options_.level < 0 || options_.level > 9) {
      error("Bad level %d (use 0 to 9)\n", options_.level);
      return 1;
    }
    if (!inMemory() && options_.mode != ArchiveMode::kCreate && isSegmentedArchive(options_.archive)) {
      return segmentedRead();
    }
    if (options_.mode == ArchiveMode::kList) return list();
    openOrCreate();
    if (segmented_) return segmentedStatus_;
    const int level = readMagicLine();
    transform_.dictionaryObserver = [this](const char* path, FILE* file) { dictionaries_.note(path, file); };
    // Scratch data that outgrows memory goes beside the archive being made,
    // or where the files are extracted.
    if (create_) transform_.scratchFolder = folderOf(options_.archive);
    findCodedData();
    prime(level);
    checkTrainingFile(level);
    startCoder();
    codeEntries();
    finishStream();
    printStatistics();
  }
  return failed_ ? 1 : 0;
}

[[noreturn]] void ArchiveRun::failWithSystemError(const char* name) {
  reportNameError(name);
  failRun();
}

[[noreturn]] void ArchiveRun::failDamagedHeader(const char* damage) {
  error("Archive %s has a damaged header: %s\n", shownName(), damage);
  failRun();
}

// Pushes everything written to the archive being created out to the file,
// and ends the run with the system error if any write failed.
void ArchiveRun::checkArchiveWrites() {
  if (std::fflush(archive_) == 0 && !std::ferror(archive_)) return;
  if (errno == 0) errno = EIO;
  failWithSystemError(archiveName());
}

// ---- mode decision and header ----

// The mode is decided by the final name; a created archive is written
// under a temporary name and takes the final one only when complete.
void ArchiveRun::openOrCreate() {
  const ArchiveMode mode = options_.mode;
  openArchive(mode == ArchiveMode::kExtract || mode == ArchiveMode::kTest);
  if (archive_) {
    if (mode == ArchiveMode::kCreate) {
      error("%s exists; it is not replaced\n", shownName());
      failRun();
    }
    const std::string lead =
        printableName(options_.archive) + (mode == ArchiveMode::kTest ? " is tested" : " exists, so it is extracted");
    reportIgnoredNames(lead);
    return;
  }
  create_ = true;
  createHeader();
}

// Opens the archive to read it. A name that does not exist is the one case
// left to create (mustExist false); anything else that keeps it from being
// read ends the run: it cannot be read, it is no regular file, or it is a
// symbolic link that leads nowhere (creating through it is refused).
void ArchiveRun::openArchive(bool mustExist) {
  if (inMemory()) {
    if (memory_.source) {
      archive_ = memoryFile(*memory_.source);
      if (!archive_) failWithSystemError(archiveName());
    }
    errno = ENOENT;
    return;
  }
  bool notRegular = false;
  archive_ = openArchiveForReading(archiveName(), notRegular);
  if (archive_) return;
  if (notRegular) {
    error("%s: not a regular file\n", shownName());
    failRun();
  }
  if (errno != ENOENT || mustExist) failWithSystemError(archiveName());
  struct stat st;
  if (lstat(archiveName(), &st) == 0 && S_ISLNK(st.st_mode)) {
    error("%s: a symbolic link to a file that does not exist; no archive is created through it\n", shownName());
    failRun();
  }
  errno = ENOENT;
}

void ArchiveRun::createHeader() {
  archive_ = inMemory() ? memoryFile(std::string()) : createTemporaryBeside(archiveName(), temporaryPath_);
  if (!archive_) failWithSystemError(archiveName());
  if (!inMemory()) archiveWatch_ = TemporaryFileWatch(temporaryPath_);
  std::fprintf(archive_, "%s -%c%c\r\n", "lumex", kTrailerFlag, static_cast<char>('0' + options_.level));
  int leftOut = 0;
  const std::vector<NameToStore> names =
      inMemory() ? gatherNames(leftOut) : withoutTrainingFile(gatherNames(leftOut), findTrainingFile());
  const std::vector<NameToStore> inOrder = orderForHeader(names);
  if (!inMemory() && createSegmentedIfChosen(inOrder, leftOut > 0 || inOrder.size() < names.size())) return;
  try {
    sources_ = writeHeader(inOrder);
  } catch (const RunFailure&) {
    // Past 2 GB: after the header's own message, how to go past it.
    if (singleStreamTooLarge_) error("%s\n", singleStreamLimitMessage().c_str());
    throw;
  }
  if (sources_.empty()) {
    error("%s: no file to store, so no archive is created\n", shownName());
    failRun();
  }
  if (leftOut > 0 || sources_.size() < names.size()) failed_ = true;
  putc(kHeaderTerminator, archive_);
  checkArchiveWrites();
  const int64_t headerBytes = ftello(archive_);
  if (!checksumOfStart(archive_, headerBytes, checksums_.header)) {
    if (errno == 0) errno = EIO;
    failWithSystemError(archiveName());
  }
  std::rewind(archive_);
}

// The files to store, from the options or from the name input; folders
// stand for the files below them. leftOut counts the names that were
// reported and left out.
std::vector<NameToStore> ArchiveRun::gatherNames(int& leftOut) {
  struct stat archiveStat;
  const struct stat* self = fstat(fileno(archive_), &archiveStat) == 0 ? &archiveStat : nullptr;
  std::vector<NameToStore> names;
  if (inMemory()) {
    for (size_t i = 0; i < memory_.input->size(); i++) {
      NameToStore name;
      name.stored = (*memory_.input)[i].name;
      name.source = std::to_string(i);
      names.push_back(std::move(name));
    }
    return names;
  }
  for (const std::string& given : options_.names) leftOut += addNamesToStore(given, self, names);
  if (!options_.names.empty() || !options_.nameInput) return names;
  reporter_.namesWanted(options_.nameInput);
  LineBuffer buffer;
  LineInfo info;
  while (const char* line = readLine(options_.nameInput, buffer, &info)) {
    if (info.length == 0) break;
    if (info.tooLong) {
      reportName(std::string(line) + "...", kNameTooLong);
      leftOut++;
      continue;
    }
    leftOut += addNamesToStore(std::string(line, info.length), self, names);
  }
  return names;
}

// Examines every file and writes the header lines ordered by a key built
// from the examination: files of the same kind and dictionaries end up next
// to each other. Equal keys keep the input order. Returns where each stored
// file is read from, in header order (the files that cannot be opened are
// reported and left out). The terminator is written by the caller.
std::vector<NameToStore> ArchiveRun::orderForHeader(const std::vector<NameToStore>& names) {
  std::multimap<int32_t, const NameToStore*> ordered;
  for (const NameToStore& name : names) {
    const char* problem = nullptr;
    FILE* file = openSource(name, problem);
    if (!file) {
      if (problem) {
        reportName(name.source, (std::string(problem) + ", left out").c_str());
      } else {
        reportNameError(name.source);
      }
      failed_ = true;
      continue;
    }
    const Analysis t = transform_.examine(file);
    std::fclose(file);
    if (t.readError) {
      reportSystemError(name.source, t.readError);  // left out, as a file that cannot be opened
      failed_ = true;
      continue;
    }
    uint32_t key = (524271u - 16u * static_cast<uint32_t>(t.dictionaryIndex) -
                    128u * static_cast<uint32_t>(t.kind) -
                    static_cast<uint32_t>(t.shortDictionaryIndex)) *
                       2048u -
                   static_cast<uint32_t>(t.options);
    ordered.emplace(static_cast<int32_t>(key), &name);  // after all equal keys
  }
  std::vector<NameToStore> inOrder;
  for (const auto& entry : ordered) inOrder.push_back(*entry.second);
  return inOrder;
}

// Writes the header lines of the files in header order; returns the files
// whose line was written.
std::vector<NameToStore> ArchiveRun::writeHeader(const std::vector<NameToStore>& inOrder) {
  int32_t sizeTotal = 0;
  std::vector<NameToStore> sources;
  for (const NameToStore& name : inOrder) {
    const char* stored = name.stored.c_str();
    const bool written = inMemory() ? writeHeaderLineOfSize(archive_, stored, memorySize(name), sizeTotal, stored)
                                    : writeHeaderLine(archive_, stored, sizeTotal, name.source.c_str());
    if (written) sources.push_back(name);
  }
  return sources;
}

// ---- magic line, priming, stream start ----

// Checks the first line and returns the level it declares; the header's
// file lines start after it.
int ArchiveRun::readMagicLine() {
  LineInfo info;
  const char* magic = readLine(archive_, line_, &info, 0);
  if (!isMagicLine(magic) || info.tooLong) {
    error("%s: not a lumex file\n", shownName());
    failRun();
  }
  level_ = levelOfMagicLine(magic);
  flagged_ = isFlaggedMagicLine(magic);
  headerPosition_ = ftello(archive_);
  return level_;
}

void ArchiveRun::prime(int level) {
  if (memory_.model && memory_.model->level() == level) {
    model_ = copyOfPrimedModel(*memory_.model, trainingChecksum_);
    return;
  }
  model_ = primeModel(level, options_.cache, trainingChecksum_);
}

// Reads the whole file list once before any file is touched, so that a
// damaged header ends the run before anything is written; then returns to
// the current offset.
void ArchiveRun::checkHeader() {
  const int64_t resume = ftello(archive_);
  fseeko(archive_, headerPosition_, SEEK_SET);
  int32_t sizeTotal = 0;
  LineInfo info;
  while (const char* line = readLine(archive_, line_, &info, 0)) {
    bool tooLarge = false;
    const int32_t size = parseSize(line, &tooLarge);
    sizeTotal = static_cast<int32_t>(static_cast<uint32_t>(sizeTotal) + static_cast<uint32_t>(size));
    if (const char* damage = headerLineDamage(info, size, sizeTotal, tooLarge)) failDamagedHeader(damage);
  }
  fseeko(archive_, resume, SEEK_SET);
}

// In an existing archive: finds the terminator, checks the file list and
// reads the trailer; sets dataStart_, dataEnd_ and checksums_.
TrailerStatus ArchiveRun::locateCodedData() {
  int c;
  while ((c = getc(archive_)) != kHeaderTerminator) {
    if (c == EOF) {
      error("Archive %s is incomplete\n", shownName());
      failRun();
    }
  }
  dataStart_ = ftello(archive_);
  checkHeader();
  int64_t trailerStart = -1;
  int version = 0;
  const TrailerStatus status = readTrailer(archive_, dataStart_, checksums_, trailerStart, version);
  if (status == TrailerStatus::kFound || status == TrailerStatus::kUnknownVersion) {
    dataEnd_ = trailerStart;
  } else {
    fseeko(archive_, 0, SEEK_END);
    dataEnd_ = ftello(archive_);
  }
  fseeko(archive_, dataStart_, SEEK_SET);
  return status;
}

// Where the coded data starts (and, in an existing archive, ends).
void ArchiveRun::findCodedData() {
  if (create_) {
    fseeko(archive_, 0, SEEK_END);
    dataStart_ = ftello(archive_);
  } else {
    trailer_ = locateCodedData();
    checksumsRead_ = true;
    const char* outcome = options_.mode == ArchiveMode::kTest ? "the archive is damaged" : "nothing is extracted";
    if (trailer_ == TrailerStatus::kDamaged) {
      error("%s: the archive's checksum record is damaged; %s\n", shownName(), outcome);
      failRun();
    }
    // The flag in the magic line says a record of the header's checksum
    // follows the coded data: without it, the archive was cut or damaged,
    // and its bytes (names included) cannot be trusted.
    if (flagged_ && trailer_ != TrailerStatus::kUnknownVersion && !(verified() && checksums_.hasHeader)) {
      error("%s: the archive is cut short or damaged: its checksum record is missing; %s\n", shownName(), outcome);
      failRun();
    }
    uint64_t header = 0;
    if (verified() && checksums_.hasHeader &&
        (!checksumOfStart(archive_, dataStart_, header) || header != checksums_.header)) {
      error("%s: the archive's header (its names and sizes) differs from its checksum; %s\n", shownName(),
             outcome);
      failRun();
    }
    if (options_.mode != ArchiveMode::kTest && !inMemory()) checkFreeSpace();
  }
}

// Refuses, before anything is written, an archive whose files would not fit
// into the free space of the extraction folder's file system: each file
// that does not exist yet (those that do are compared) and their total.
void ArchiveRun::checkFreeSpace() {
  struct statvfs fs;
  if (statvfs(".", &fs) != 0) return;
  const uint64_t space = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  const int64_t resume = ftello(archive_);
  fseeko(archive_, headerPosition_, SEEK_SET);
  uint64_t total = 0;
  while (const char* line = readLine(archive_, line_, nullptr, 0)) {
    const uint64_t size = static_cast<uint64_t>(parseSize(line));
    struct stat st;
    const std::string name = parseName(line);
    if (lstat(name.c_str(), &st) == 0) continue;
    if (size > space) {
      error("%s: %s holds %llu bytes, more than the %llu bytes free here; nothing is extracted\n", shownName(),
             printableName(name).c_str(), static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(space));
      failRun();
    }
    total += size;
  }
  if (total > space) {
    error("%s: its files hold %llu bytes, more than the %llu bytes free here; nothing is extracted\n",
           shownName(), static_cast<unsigned long long>(total), static_cast<unsigned long long>(space));
    failRun();
  }
  fseeko(archive_, resume, SEEK_SET);
}

void ArchiveRun::checkTrainingFile(int level) {
  if (verified() && trainingChecksum_ != checksums_.training) {
    // At level 0 the stored bytes do not depend on the model.
    if (level == 0) {
      note("%s differs from the training file %s was made with; level 0 does not use it\n",
                  kTrainingName, shownName());
    } else {
      error("%s differs from the training file %s was made with; nothing is %s\n", kTrainingName,
             shownName(), options_.mode == ArchiveMode::kTest ? "tested" : "extracted");
      failRun();
    }
  }
  if (!create_ && !verified()) note("%s %s\n", shownName(), checksumNote(trailer_));
}

// The archive's coder, over the primed model; in decompress mode at
// levels 1 to 9 it reads its first bytes here.
void ArchiveRun::startCoder() {
  fseeko(archive_, dataStart_, SEEK_SET);
  coder_ = std::make_unique<ModelCoder>(*model_, create_ ? ModelCoder::kCompress : ModelCoder::kDecompress,
                                        archive_, dataEnd_ < 0 ? -1 : dataEnd_ - dataStart_);
  dataPosition_ = ftello(archive_);
}

// ---- the stored files ----

void ArchiveRun::codeEntries() {
  fseeko(archive_, headerPosition_, SEEK_SET);
  LineInfo info;
  while (const char* line = readLine(archive_, line_, &info, 0)) {
    bool tooLarge = false;
    const int32_t size = parseSize(line, &tooLarge);
    const std::string name = parseName(line);
    sizeTotal_ = static_cast<int32_t>(static_cast<uint32_t>(sizeTotal_) + static_cast<uint32_t>(size));
    if (const char* damage = headerLineDamage(info, size, sizeTotal_, tooLarge)) failDamagedHeader(damage);
    note("%ld\t%s", static_cast<long>(size), printableName(name).c_str());
    note(": ");
    reporter_.fileStarted(name, size);

    headerPosition_ = ftello(archive_);
    fseeko(archive_, dataPosition_, SEEK_SET);
    dictionaries_.clear();
    if (create_) {
      storeEntry(name, size);
    } else {
      decodeEntry(name, size);
    }
    fileIndex_++;
    dataPosition_ = ftello(archive_);
    fseeko(archive_, headerPosition_, SEEK_SET);
    if (truncated_) break;
  }
}

void ArchiveRun::storeEntry(const std::string& name, int32_t size) {
  const NameToStore gathered = fileIndex_ < sources_.size() ? sources_[fileIndex_] : NameToStore{name, name};
  const char* source = gathered.source.c_str();
  const char* problem = nullptr;
  FILE* file = openSource(gathered, problem);
  if (!file) {
    // Its header line is written: without it there is no archive.
    note("\n");
    if (problem) {
      reportName(source, (std::string(problem) + "; no archive is made").c_str());
    } else {
      reportNameError(source);
    }
    failRun();
  }
  std::unique_ptr<Filter> filter = transform_.makeFilter(transform_.examine(file), coder_.get());
  const StoredFile stored = compressFile(*filter, file, size);
  std::fclose(file);
  if (stored.writeFailed) checkArchiveWrites();
  if (stored.readError || stored.scratchError) {
    // The file's header line is written and its data incomplete: no archive.
    note("\n");
    if (stored.readError) {
      reportSystemError(source, stored.readError);
    } else {
      reportName(source, (std::string("its transformed data could not be kept: ") + std::strerror(stored.scratchError) +
                          "; no archive is made")
                             .c_str());
    }
    failRun();
  }
  checksums_.files.push_back(stored.checksum);
  if (usesWordTransform(static_cast<FilterType>(stored.storedType)) && !dictionaries_.record(checksums_)) {
    reportName(source, "a dictionary changed while the archive was made");
    failRun();
  }
  const int64_t coded = ftello(archive_) - dataPosition_;
  note(" -> %4ld   \n", static_cast<long>(coded));
  reporter_.fileResult(FileStatus::kStored, coded);
  if (stored.sizeChanged) {
    reportName(source, ("changed size while it was archived; stored as " + std::to_string(size) + " bytes").c_str());
    failed_ = true;
  }
  checkArchiveWrites();
}

// Extracts, compares or tests one stored file, and stops the loop when the
// coded data ended inside it.
void ArchiveRun::decodeEntry(const std::string& name, int32_t size) {
  const uint64_t* expected =
      verified() && fileIndex_ < checksums_.files.size() ? &checksums_.files[fileIndex_] : nullptr;
  const bool good =
      options_.mode == ArchiveMode::kTest ? testFile(name, size, expected) : restoreFile(name, size, expected);
  if (!good) failed_ = true;
  if (coder_->streamCutShort()) {
    // With the checksum record found at the end, the archive has its full
    // length: the coded data itself is damaged.
    error(verified() ? "%s: the archive is damaged: its coded data ends early inside %s\n"
                      : "%s: the archive is truncated: its coded data ends inside %s\n",
           shownName(), printableName(name).c_str());
    truncated_ = true;
    failed_ = true;
  }
}

// Why the decoded bytes of a file cannot be trusted (empty when they can):
// a dictionary problem, or a checksum that differs from the recorded one.
// expected is the file's recorded checksum (null when none is).
std::string ArchiveRun::verificationProblem(FilterType type, const DecodedFile& decoded,
                                            const uint64_t* expected) const {
  const ArchiveChecksums* checksums = verified() ? &checksums_ : nullptr;
  std::string why;
  if (decoded.scratchError) {
    return std::string("its decoded data could not be kept: ") + std::strerror(decoded.scratchError);
  }
  if (usesWordTransform(type)) why = dictionaries_.problem(checksums);
  if (!why.empty() || !checksums) return why;
  if (!expected) return "no checksum recorded (the archive is damaged)";
  if (decoded.checksum != *expected) return kChecksumMismatch;
  return why;
}

// Decodes one stored file and extracts it, compares it with the file of
// that name, or skips it (a refused name, a file that cannot be created).
// Returns false when the file was not extracted or compared identical.
bool ArchiveRun::restoreFile(const std::string& name, int32_t size, const uint64_t* expected) {
  const FilterType kind = static_cast<FilterType>(coder_->decodeByte());
  // A damaged stream of an earlier file does not cut this one short.
  transform_.transformError = false;
  std::unique_ptr<Filter> filter = transform_.makeFilter(kind, coder_.get());

  if (const char* refusal = names_.refusal(name)) {
    reportName(name, (std::string("refused, ") + refusal).c_str());
    skipFile(*filter, size);
    reporter_.fileResult(FileStatus::kSkipped);
    return false;
  }
  if (inMemory()) return extractToMemory(*filter, name, size, expected);
  if (FILE* existing = openBelowForReading(name.c_str())) return compareWith(*filter, existing, name, size, expected);
  return extractTo(*filter, name, size, expected);
}

bool ArchiveRun::compareWith(Filter& filter, FILE* existing, const std::string& name, int32_t size,
                             const uint64_t* expected) {
  bool identical = false;
  const DecodedFile decoded = compareFile(filter, existing, size, identical);
  std::fclose(existing);
  if (decoded.cutShort) {
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  std::string why = verificationProblem(filter.type, decoded, expected);
  if (why == kChecksumMismatch) why += ": the archive's copy is damaged";
  if (!why.empty()) reportName(name, why.c_str());
  const bool good = identical && why.empty();
  reporter_.fileResult(good ? FileStatus::kIdentical : !identical && why.empty() ? FileStatus::kDiffers : FileStatus::kFailed);
  return good;
}

// Extracts under a temporary name beside the stored one, which the file
// gets only once its bytes are verified and written.
bool ArchiveRun::extractTo(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
  int error = errno;  // of the attempt to open name for comparison
  PendingFile pending;
  if (error != ENOENT || !pending.create(name.c_str())) {
    if (error == ENOENT) error = errno;
    if (error == ELOOP) {
      reportName(name, "refused, a symbolic link in the way is not followed");
    } else {
      reportSystemError(name, error);
    }
    skipFile(filter, size);
    reporter_.fileResult(FileStatus::kSkipped);
    return false;
  }
  TemporaryFileWatch watch(pending.tempPath());
  const DecodedFile decoded = extractFile(filter, pending.stream(), size);
  const std::string why = decoded.cutShort ? std::string() : verificationProblem(filter.type, decoded, expected);
  if (decoded.cutShort || !why.empty()) {
    pending.discard();
    note("not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
    reporter_.fileResult(decoded.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted);
    return false;
  }
  if (decoded.writeError) {
    pending.discard();
    note("not extracted\n");
    reportSystemError(name, decoded.writeError);
    reporter_.fileResult(FileStatus::kNotExtracted);
    return false;
  }
  if (!pending.commit()) {
    error = errno;
    note("not extracted\n");
    reportSystemError(name, error);
    reporter_.fileResult(FileStatus::kNotExtracted);
    return false;
  }
  note("extracted  \n");
  reporter_.fileResult(FileStatus::kExtracted);
  return true;
}

// Extracts into memory: the file is added to the output once verified.
bool ArchiveRun::extractToMemory(Filter& filter, const std::string& name, int32_t size, const uint64_t* expected) {
  FILE* out = memoryFile(std::string());
  if (!out) failWithSystemError(name.c_str());
  const DecodedFile decoded = extractFile(filter, out, size);
  const std::string why = decoded.cutShort ? std::string() : verificationProblem(filter.type, decoded, expected);
  std::string bytes;
  const bool kept = !decoded.cutShort && why.empty() && !decoded.writeError && readAll(out, bytes);
  std::fclose(out);
  if (!kept) {
    note("not extracted\n");
    if (!why.empty()) reportName(name, (why + ", not extracted").c_str());
    reporter_.fileResult(decoded.cutShort ? FileStatus::kFailed : FileStatus::kNotExtracted);
    return false;
  }
  memory_.output->push_back({name, std::move(bytes)});
  note("extracted  \n");
  reporter_.fileResult(FileStatus::kExtracted);
  return true;
}

// Decodes one stored file and checks it against its checksum, writing
// nothing: "verified", or "decoded" for an archive without checksums.
bool ArchiveRun::testFile(const std::string& name, int32_t size, const uint64_t* expected) {
  const FilterType kind = static_cast<FilterType>(coder_->decodeByte());
  transform_.transformError = false;
  std::unique_ptr<Filter> filter = transform_.makeFilter(kind, coder_.get());
  const char* refusal = names_.refusal(name);
  const DecodedFile decoded = decodeFile(*filter, size);
  if (decoded.cutShort) {
    note("incomplete\n");
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  if (refusal) {
    // Extraction refuses the name: the test fails with the same words.
    note("not extractable\n");
    reportName(name, (std::string("refused, ") + refusal).c_str());
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  const std::string why = verificationProblem(filter->type, decoded, expected);
  if (!why.empty()) {
    note("not verified\n");
    reportName(name, why.c_str());
    reporter_.fileResult(FileStatus::kFailed);
    return false;
  }
  note(verified() ? "verified\n" : "decoded\n");
  reporter_.fileResult(verified() ? FileStatus::kVerified : FileStatus::kDecoded);
  return true;
}

// ---- the end of the run ----

void ArchiveRun::finishStream() {
  fseeko(archive_, dataPosition_, SEEK_SET);
  if (create_) {
    coder_->flush();
    checksums_.training = trainingChecksum_;
  } else if (!truncated_) {
    if (coder_->streamCutShort()) {
      error(verified() ? "%s: the archive is damaged: its coded data ends early\n" : "%s: the archive is truncated\n",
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
  if (!create_ && options_.mode != ArchiveMode::kTest && !options_.names.empty()) {
    note("No more files to extract\n");
  }
}

// Writes the trailer, makes the archive durable, closes it and gives it its
// final name, refusing to replace a file that appeared there meanwhile.
// Returns the archive's size.
int64_t ArchiveRun::finishArchive() {
  writeTrailer(archive_, checksums_);
  checkArchiveWrites();
  const int64_t size = ftello(archive_);
  if (inMemory()) {
    if (!readAll(archive_, *memory_.archive)) failWithSystemError(archiveName());
    std::fclose(archive_);
    archive_ = nullptr;
    archiveNamed_ = true;
    return size;
  }
  if (fsync(fileno(archive_)) != 0 && errno != EINVAL && errno != EROFS) failWithSystemError(archiveName());
  FILE* archive = archive_;
  archive_ = nullptr;
  if (std::fclose(archive) != 0) failWithSystemError(archiveName());
  if (!renameWithoutReplacing(temporaryPath_, archiveName())) {
    if (errno == EEXIST) {
      error("%s: a file of this name appeared during the run; it is not replaced, and no archive was made\n",
             shownName());
      failRun();
    }
    failWithSystemError(archiveName());
  }
  archiveNamed_ = true;
  archiveWatch_.release();
  return size;
}

// The statistics line, for a run that made its archive or read its coded
// data to the end (not for one that found it cut or damaged).
void ArchiveRun::printStatistics() {
  if (!create_ && truncated_) return;
  int64_t archiveSize = 0;
  if (create_) {
    archiveSize = finishArchive();
  } else {
    fseeko(archive_, 0, SEEK_END);
    archiveSize = ftello(archive_);
  }
  reporter_.report().archiveBytes = archiveSize;
  if (create_) {
    note("%ld -> %ld", static_cast<long>(sizeTotal_), static_cast<long>(archiveSize));
  } else {
    note("%ld -> %ld", static_cast<long>(archiveSize), static_cast<long>(sizeTotal_));
  }
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - startTime_)
                              .count();
  if (archiveSize > 0 && sizeTotal_ > 0 && elapsed > 0) {
    note(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %d Kb",
                static_cast<double>(archiveSize) * 8 / sizeTotal_, static_cast<double>(elapsed) * 0.001,
                static_cast<double>(sizeTotal_) / static_cast<double>(elapsed),
                static_cast<int>(model_->memory().peak / 1024));
  }
  note("\n");
}

// ---- the library's face ----

Archiver::Archiver(ArchiveOptions options) : run_(std::make_unique<ArchiveRun>(std::move(options))) {}
Archiver::~Archiver() = default;
Archiver::Archiver(Archiver&&) noexcept = default;
Archiver& Archiver::operator=(Archiver&&) noexcept = default;

RunReport Archiver::run() { return run_ ? run_->run() : RunReport(); }

std::string installedDataDirectory() { return builtInDataDirectory(); }

// The names a run does not use: "LEAD; ignored: a b".
void ArchiveRun::reportIgnoredNames(const std::string& lead) {
  if (options_.names.empty()) return;
  std::string text = lead + "; ignored:";
  for (const std::string& name : options_.names) text += " " + printableName(name);
  message(MessageLevel::kWarning, text + "\n");
}

}  // namespace lumex
