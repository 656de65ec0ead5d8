// Creating an archive: the names to store, their examination and order,
// the header, the coding of each file and the trailer, and the atomic
// finish that gives the archive its final name.
#include "archive/single/archive_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/files/confined_path.h"
#include "archive/files/file_operations.h"
#include "archive/files/memory_files.h"
#include "archive/report/run_failure.h"
#include "archive/segmented/segmented_archive.h"
#include "archive/priming/training_file.h"
#include "archive/single/header_order.h"
#include "archive/single/segmented_run.h"
#include "common/run_messages.h"
#include "transform/filter.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

uint64_t sizeOf(const NameToStore& name) {
  if (name.known) return static_cast<uint64_t>(name.seen.st_size);
  struct stat st;
  return stat(name.source.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// In memory a stored file's source is its position in the input, so two
// files of one name (pieces of a file, a file given twice) stay apart.
const MemoryFile* ArchiveWriter::memoryInput(const NameToStore& name) const {
  const size_t i = static_cast<size_t>(std::strtoull(name.source.c_str(), nullptr, 10));
  return i < memory_.input->size() ? &(*memory_.input)[i] : nullptr;
}

int64_t ArchiveWriter::memorySize(const NameToStore& name) const {
  const MemoryFile* file = memoryInput(name);
  return file ? static_cast<int64_t>(file->bytes.size()) : -1;
}

// Where a stored file is read from: its file, or in memory the bytes of
// the file of that name.
FILE* ArchiveWriter::openSource(const NameToStore& name, const char*& problem) {
  if (!inMemory()) return openToStore(name, problem);
  problem = nullptr;
  if (const MemoryFile* file = memoryInput(name)) return memoryFile(file->bytes);
  errno = ENOENT;
  return nullptr;
}

// Pushes everything written to the archive being created out to the file,
// and ends the run with the system error if any write failed.
void ArchiveWriter::checkArchiveWrites() {
  FILE* archive = archive_.file();
  if (std::fflush(archive) == 0 && !std::ferror(archive)) return;
  if (errno == 0) errno = EIO;
  archive_.fail();
}

void ArchiveWriter::createHeader() {
  if (inMemory()) {
    archive_.take(memoryFile(std::string()), true);
  } else if (made_.create(options_.archive)) {
    archive_.take(made_.file(), false);
  }
  FILE* archive = archive_.file();
  if (!archive) archive_.fail();
  std::fprintf(archive, "%s -%c%c\r\n", kMagicName, kTrailerFlag, static_cast<char>('0' + options_.level));
  int leftOut = 0;
  FaultCodeScope gathering(codeOf(ErrorCode::kNameLeftOut));
  const std::vector<NameToStore> names =
      inMemory() ? gatherNames(leftOut) : withoutTrainingFile(gatherNames(leftOut), findTrainingFile());
  if (!inMemory()) refuseUnextractableNames(names);
  const std::vector<NameToStore> inOrder = orderForHeader(names);
  if (!inMemory() && createSegmentedIfChosen(inOrder, leftOut > 0 || inOrder.size() < names.size())) return;
  try {
    sources_ = writeHeader(inOrder);
  } catch (const RunFailure&) {
    // Past 2 GB: after the header's own message, how to go past it.
    if (singleStreamTooLarge_) errorCoded(codeOf(ErrorCode::kTooLarge), "%s\n", singleStreamLimitMessage().c_str());
    throw;
  }
  // Folders and links alone make an archive of no files.
  if (sources_.empty() && walked_.empty()) {
    error("%s: no file to store, so no archive is created\n", archive_.shownName());
    failRun();
  }
  if (leftOut > 0 || sources_.size() < names.size()) outcome_.fileFailed();
  putc(kHeaderTerminator, archive);
  checkArchiveWrites();
  const int64_t headerBytes = ftello(archive);
  if (!checksumOfStart(archive, headerBytes, checksums_.header)) {
    if (errno == 0) errno = EIO;
    archive_.fail();
  }
  std::rewind(archive);
}

// The files to store, from the options or from the name input; folders
// stand for the files below them. leftOut counts the names that were
// reported and left out.
std::vector<NameToStore> ArchiveWriter::gatherNames(int& leftOut) {
  struct stat archiveStat;
  const struct stat* self = fstat(fileno(archive_.file()), &archiveStat) == 0 ? &archiveStat : nullptr;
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
  // The metadata of the files is taken as each is stored; the folders and
  // links met here go into the record as they are.
  checksums_.metadata.present = true;
  checksums_.metadata.owners = true;
  for (const std::string& given : options_.names) {
    leftOut += given == "-" && options_.standardInput
                   ? addStandardInput(names)
                   : addNamesToStore(given, self, names, &walked_, &options_.exclude, options_.dereference);
  }
  if (!options_.names.empty() || !options_.nameInput) return names;
  outcome_.reporter().namesWanted(options_.nameInput);
  LineBuffer buffer;
  LineInfo info;
  while (const char* line = readLine(options_.nameInput, buffer, &info)) {
    if (info.length == 0) break;
    if (info.tooLong) {
      reportName(std::string(line) + "...", kNameTooLong);
      leftOut++;
      continue;
    }
    leftOut += addNamesToStore(std::string(line, info.length), self, names, &walked_, &options_.exclude,
                               options_.dereference);
  }
  return names;
}

// Standard input as a file to store: the header needs its size, so its
// bytes are read to their end into a file without a name beside the
// archive, which the run then opens again by its descriptor's path like
// any file. Returns 1 when its name cannot be stored (reported).
int ArchiveWriter::addStandardInput(std::vector<NameToStore>& names) {
  const std::string& stored = options_.standardInputName;
  const char* reason = unstorableReason(stored);
  const NameProblem problem = checkStoredName(stored.c_str());
  if (!reason && problem != NameProblem::kNone) reason = describeNameProblem(problem);
  if (reason) {
    reportName(stored, (std::string("cannot be the stored name of standard input: ") + reason).c_str());
    return 1;
  }
  const int fd = createUnnamedBeside(options_.archive);
  if (fd < 0) archive_.fail();
  standardInputFile_ = fd;
  // Its mode is stored with it: that of a file a user makes (rw-r--r--),
  // not the private one of the spool.
  fchmod(fd, 0644);
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, options_.standardInput)) > 0) {
    for (size_t done = 0; done < got;) {
      const ssize_t put = write(fd, buffer + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) archive_.fail();
      done += static_cast<size_t>(put);
    }
  }
  if (std::ferror(options_.standardInput)) {
    reportSystemError("standard input", errno ? errno : EIO);
    failRun();
  }
  NameToStore entry{descriptorPath(fd), stored};
  entry.known = fstat(fd, &entry.seen) == 0;
  names.push_back(std::move(entry));
  return 0;
}

// A refused name ends the run before anything is coded
// (archive/single/header_order.h).
void ArchiveWriter::refuseUnextractableNames(const std::vector<NameToStore>& names) {
  if (!allNamesExtractable(names, walked_, "no archive is made")) failRun();
}

// The files in header order (archive/single/header_order.h), measured on
// disk; in memory the names stand for the given bytes.
std::vector<NameToStore> ArchiveWriter::orderForHeader(const std::vector<NameToStore>& names) {
  const StoredFileOpener open = [this](const NameToStore& name, const char*& problem) {
    return openSource(name, problem);
  };
  bool failed = false;
  std::vector<NameToStore> inOrder = lumex::orderForHeader(coding_.transform(), names, open, !inMemory(), failed);
  if (failed) outcome_.fileFailed();
  return inOrder;
}

// Writes the segmented archive instead of the single stream when the
// settings ask for segments and the files do not fit one; true when it
// did (segmentedStatus_ is the run's status then).
bool ArchiveWriter::createSegmentedIfChosen(const std::vector<NameToStore>& inOrder, bool leftOut) {
  uint64_t total = 0;
  for (const NameToStore& name : inOrder) total += sizeOf(name);
  const SegmentedSettings settings = settingsOf(options_, options_.level);
  // An input that fits one segment makes the single-stream archive, which
  // stores every copy of a file, unless -T asks for segments and copies of
  // files make the segmented one, which stores them once, the better.
  if (!writesSegments(settings, total) && !(settings.segmentsAsked && duplicatesWorthSegments(inOrder))) {
    singleStreamTooLarge_ = exceedsSingleStreamLimit(total);
    return false;
  }
  // The single-stream archive begun under a temporary name is not needed.
  archive_.forget();
  made_.abandon();
  segmented_ = true;
  segmentedStatus_ = SegmentedRun(options_, outcome_).create(inOrder, settings, walked_, leftOut);
  return true;
}

// Writes the header lines of the files in header order, each with the
// size measured when it was examined; returns the files whose line was
// written, and keeps their lines as the run's entries.
std::vector<NameToStore> ArchiveWriter::writeHeader(const std::vector<NameToStore>& inOrder) {
  int32_t sizeTotal = 0;
  std::vector<NameToStore> sources;
  for (const NameToStore& name : inOrder) {
    const char* stored = name.stored.c_str();
    const int64_t size = inMemory() ? memorySize(name) : static_cast<int64_t>(name.seen.st_size);
    if (writeHeaderLineOfSize(archive_.file(), stored, size, sizeTotal, inMemory() ? stored : name.source.c_str())) {
      sources.push_back(name);
      entries_.add({name.stored, static_cast<int32_t>(size)});
    }
  }
  return sources;
}

// Opens a stored file to code it; one that cannot be opened ends the run:
// its header line is written, and without its data there is no archive.
FILE* ArchiveWriter::openToCode(const NameToStore& gathered) {
  const char* problem = nullptr;
  FILE* file = openSource(gathered, problem);
  if (file) return file;
  note("\n");
  if (problem) {
    reportName(gathered.source, (std::string(problem) + "; no archive is made").c_str());
  } else {
    reportNameError(gathered.source);
  }
  failRun();
}

void ArchiveWriter::storeEntry(const std::string& name, int32_t size) {
  const size_t index = entries_.current();
  const NameToStore gathered = index < sources_.size() ? sources_[index] : NameToStore{name, name};
  const char* source = gathered.source.c_str();
  FILE* file = openToCode(gathered);
  // The mode, time and owner of the file as it is read (of the open
  // descriptor). A later name of a file stored before is marked as its hard
  // link; the header's layout is fixed, so its bytes are coded again.
  struct stat seen;
  FileMetadata metadata;
  if (!inMemory() && fstat(fileno(file), &seen) == 0) {
    metadata = metadataOf(seen, true);
    metadata.hardLinkOf = hardLinks_.note(seen, static_cast<uint32_t>(checksums_.files.size()));
  }
  Transform& transform = coding_.transform();
  std::unique_ptr<Filter> filter = transform.makeFilter(transform.examine(file), &coding_.coder());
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
  if (checksums_.metadata.present) checksums_.metadata.files.push_back(metadata);
  if (usesWordTransform(static_cast<FilterType>(stored.storedType)) && !coding_.dictionaries().record(checksums_)) {
    FaultCodeScope changed(codeOf(ErrorCode::kFileChanged));
    reportName(source, "a dictionary changed while the archive was made");
    failRun();
  }
  const int64_t coded = coding_.codedSinceMark();
  outcome_.reporter().fileResult(FileStatus::kStored, FileResult::kStored, coded);
  if (stored.sizeChanged) {
    FaultCodeScope changed(codeOf(ErrorCode::kFileChanged));
    reportName(source, ("changed size while it was archived; stored as " + std::to_string(size) + " bytes").c_str());
    outcome_.fileFailed();
  }
  checkArchiveWrites();
}

// Writes the trailer, makes the archive durable, closes it and gives it its
// final name, refusing to replace a file that appeared there meanwhile.
// Returns the archive's size.
int64_t ArchiveWriter::finishArchive() {
  // The coder's sink writes to archive_ (its destructor flushes it): it goes
  // before the file is closed.
  coding_.end();
  checksums_.metadata.entries = walked_;
  writeTrailer(archive_.file(), checksums_);
  checkArchiveWrites();
  const int64_t size = ftello(archive_.file());
  if (inMemory()) {
    if (!readAll(archive_.file(), *memory_.archive)) archive_.fail();
    archive_.close();
    return size;
  }
  archive_.forget();
  uint64_t made = 0;
  if (!made_.finish(&made)) {
    error("%s\n", made_.failure().c_str());
    failRun();
  }
  return size;
}

ArchiveWriter::ArchiveWriter(ArchiveOptions options, MemoryRun memory)
    : options_(std::move(options)),
      memory_(std::move(memory)),
      outcome_(options_.observer),
      archive_(options_.archive, options_.mode == ArchiveMode::kCreate || memory_.archive != nullptr),
      coding_(options_, memory_.model) {}

ArchiveWriter::~ArchiveWriter() {
  if (standardInputFile_ >= 0) close(standardInputFile_);
}

RunReport ArchiveWriter::run() {
  return outcome_.run(dataPlacesOf(options_), [this] { return stages(); }, [this] { coding_.release(); });
}

int ArchiveWriter::stages() {
  if (options_.mode == ArchiveMode::kAppend && !inMemory()) return addToArchive();
  if (!levelInRange(options_.level)) return 1;
  refuseExistingArchive();
  createHeader();
  if (segmented_) return segmentedStatus_;
  coding_.watchDictionaries();
  // Scratch data that outgrows memory goes beside the archive being made.
  coding_.transform().scratchFolder = folderOf(options_.archive);
  archive_.setCodedData(archive_.size(), -1);
  coding_.prime(options_.level, options_.cache, outcome_.reporter());
  coding_.start(ModelCoder::kCompress, archive_.file(), archive_.dataStart(), archive_.dataEnd());
  // A writer's coded data never ends inside a file: no file is missing.
  codeEntries(entries_, coding_, outcome_, *this, FileResult::kMissing);
  coding_.returnToMark();
  coding_.coder().flush();
  checksums_.training = coding_.trainingChecksum();
  const int64_t size = finishArchive();
  outcome_.printStatistics(outcome_.fileBytes(), size, size, coding_.peakMemory());
  return outcome_.failed() ? 1 : 0;
}

// An archive is created only under a name that does not exist yet; the
// created archive is written under a temporary name and takes the final
// one only when complete.
void ArchiveWriter::refuseExistingArchive() {
  archive_.open(false, memory_);
  if (archive_.file()) {
    errorCoded(codeOf(ErrorCode::kExists), "%s exists; it is not replaced\n", archive_.shownName());
    failRun();
  }
}

}  // namespace lumex
