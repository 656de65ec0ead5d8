// Reading an existing archive before its files are decoded: opening it,
// the magic line, finding the coded data and the checksum trailer, the
// checks of the header, the free space and the training file.
#include "archive/single/archive_reader.h"
#include "archive/segmented/segmented_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "archive/files/free_space.h"
#include "archive/files/memory_files.h"
#include "archive/report/run_failure.h"
#include "archive/priming/training_file.h"
#include "common/run_messages.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

const char* checksumNote(TrailerStatus status) {
  switch (status) {
    case TrailerStatus::kAbsent:
      return "holds no checksums: its files cannot be verified";
    case TrailerStatus::kUnknownVersion:
      return "holds checksums of a later record version: its files cannot be verified";
    default:
      return nullptr;
  }
}

}  // namespace

// Opens the archive to read it. A name that does not exist is the one case
// left to create (mustExist false); anything else that keeps it from being
// read ends the run: it cannot be read, it is no regular file, or it is a
// symbolic link that leads nowhere (creating through it is refused).
void RunContext::openArchive(bool mustExist) {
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
    errorCoded(codeOf(ErrorCode::kCannotRead), "%s: not a regular file\n", shownName());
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

// Checks the first line and returns the level it declares; the header's
// file lines start after it.
int RunContext::readMagicLine() {
  LineInfo info;
  const char* magic = readLine(archive_, line_, &info, 0);
  if (!isMagicLine(magic) || info.tooLong) {
    errorCoded(codeOf(ErrorCode::kNotAnArchive), "%s: not a lumex file\n", shownName());
    failRun();
  }
  level_ = levelOfMagicLine(magic);
  flagged_ = isFlaggedMagicLine(magic);
  headerPosition_ = ftello(archive_);
  return level_;
}

// Reads the whole file list once before any file is touched, so that a
// damaged header ends the run before anything is written; then returns to
// the current offset.
void RunContext::readHeaderEntries() {
  const int64_t resume = ftello(archive_);
  fseeko(archive_, headerPosition_, SEEK_SET);
  entries_.clear();
  int64_t sizeTotal = 0;
  LineInfo info;
  while (const char* line = readLine(archive_, line_, &info, 0)) {
    bool tooLarge = false;
    const int32_t size = parseSize(line, &tooLarge);
    sizeTotal += size;
    if (const char* damage = headerLineDamage(info, size, sizeTotal, tooLarge)) failDamagedHeader(damage);
    entries_.push_back({parseName(line), size});
  }
  fseeko(archive_, resume, SEEK_SET);
}

// In an existing archive: finds the terminator, checks the file list and
// reads the trailer; sets dataStart_, dataEnd_ and checksums_.
TrailerStatus ArchiveReader::locateCodedData() {
  int c;
  while ((c = getc(archive_)) != kHeaderTerminator) {
    if (c == EOF) {
      errorCoded(codeOf(ErrorCode::kCutShort), "Archive %s is incomplete\n", shownName());
      failRun();
    }
  }
  dataStart_ = ftello(archive_);
  readHeaderEntries();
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
  chooseMembers();
  return status;
}

// Where the coded data of an existing archive starts and ends, with the
// checks of its checksum record and its header.
void ArchiveReader::findCodedData() {
  trailer_ = locateCodedData();
  checksumsRead_ = true;
  const char* outcome = options_.mode == ArchiveMode::kTest ? "the archive is damaged" : "nothing is extracted";
  if (trailer_ == TrailerStatus::kDamaged) {
    errorCoded(codeOf(ErrorCode::kDamagedChecksums), "%s: the archive's checksum record is damaged; %s\n",
               shownName(), outcome);
    failRun();
  }
  // The flag in the magic line says a record of the header's checksum
  // follows the coded data: without it, the archive was cut or damaged,
  // and its bytes (names included) cannot be trusted.
  if (flagged_ && trailer_ != TrailerStatus::kUnknownVersion && !(verified() && checksums_.hasHeader)) {
    errorCoded(codeOf(ErrorCode::kDamagedChecksums),
               "%s: the archive is cut short or damaged: its checksum record is missing; %s\n", shownName(), outcome);
    failRun();
  }
  uint64_t header = 0;
  if (verified() && checksums_.hasHeader &&
      (!checksumOfStart(archive_, dataStart_, header) || header != checksums_.header)) {
    errorCoded(codeOf(ErrorCode::kDamagedArchive),
               "%s: the archive's header (its names and sizes) differs from its checksum; %s\n", shownName(), outcome);
    failRun();
  }
  if (options_.mode != ArchiveMode::kTest && !inMemory()) checkFreeSpace();
}

// Refuses, before anything is written, an archive whose files would not fit
// into the free space of the extraction folder's file system.
void ArchiveReader::checkFreeSpace() {
  uint64_t space = 0;
  if (!freeSpaceHere(space)) return;
  std::vector<FileToWrite> files;
  for (size_t i = 0; i < entries_.size(); i++) {
    if (taken_.empty() || taken_[i]) files.push_back({entries_[i].name, static_cast<uint64_t>(entries_[i].size)});
  }
  const std::string shortfall = freeSpaceShortfall(options_.archive, files, space);
  if (shortfall.empty()) return;
  errorCoded(codeOf(ErrorCode::kNoSpace), "%s\n", shortfall.c_str());
  failRun();
}

void ArchiveReader::checkTrainingFile(int level) {
  if (verified() && trainingChecksum_ != checksums_.training) {
    // At level 0 the stored bytes do not depend on the model.
    if (level == 0) {
      note("%s differs from the training file %s was made with; level 0 does not use it\n",
                  kTrainingName, shownName());
    } else {
      errorCoded(codeOf(ErrorCode::kPrimingData),
                 "%s differs from the training file %s was made with; nothing is %s\n", kTrainingName,
                 shownName(), options_.mode == ArchiveMode::kTest ? "tested" : "extracted");
      failRun();
    }
  }
  if (!verified()) note("%s %s\n", shownName(), checksumNote(trailer_));
}

ArchiveReader::ArchiveReader(ArchiveOptions options, MemoryRun memory)
    : RunContext(std::move(options), std::move(memory)) {}

int ArchiveReader::stages() {
  if (!levelInRange()) return 1;
  if (!inMemory() && isSegmentedArchive(options_.archive)) return segmentedRead();
  if (options_.at > 1) {
    error("%s: --at=%u is past the last addition (the archive has 1 addition)\n", shownName(), options_.at);
    return 1;
  }
  if (options_.mode == ArchiveMode::kList) return list();
  // Extraction to an output stream never creates an archive.
  openArchive(options_.mode == ArchiveMode::kExtract || options_.mode == ArchiveMode::kTest || options_.output);
  // Gone since the mode was decided.
  if (!archive_) failWithSystemError(archiveName());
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
  if (!allNamesMatched()) failed_ = true;
  return failed_ ? 1 : 0;
}

void ArchiveReader::chooseMembers() {
  if (membersChosen_) return;
  membersChosen_ = true;
  choice_ = MemberChoice(options_.names);
  if (choice_.everything()) return;
  taken_.assign(entries_.size(), false);
  for (size_t i = 0; i < entries_.size(); i++) taken_[i] = choice_.chooses(entries_[i].name);
  WalkEntries& entries = checksums_.metadata.entries;
  const auto outside = [this](const auto& entry) { return !choice_.chooses(entry.name); };
  entries.folders.erase(std::remove_if(entries.folders.begin(), entries.folders.end(), outside),
                        entries.folders.end());
  entries.links.erase(std::remove_if(entries.links.begin(), entries.links.end(), outside), entries.links.end());
}

bool ArchiveReader::allNamesMatched() {
  const std::vector<std::string> unmatched = choice_.unmatched();
  for (const std::string& name : unmatched) {
    errorCoded(codeOf(ErrorCode::kNotFound), "%s: not found in %s\n", printableName(name).c_str(), shownName());
  }
  return unmatched.empty();
}

// Decoded through the model as every file before the last one taken must
// be; its bytes go nowhere.
void ArchiveReader::passOverEntry(const HeaderEntry& entry) {
  const FilterType kind = static_cast<FilterType>(coder_->decodeByte());
  transform_.transformError = false;
  std::unique_ptr<Filter> filter = transform_.makeFilter(kind, coder_.get());
  decodeStoredFile(*filter, entry.size, DecodeAction::test());
  if (coder_->streamCutShort()) {
    errorCoded(verified() ? codeOf(ErrorCode::kDamagedArchive) : codeOf(ErrorCode::kCutShort),
          verified() ? "%s: the archive is damaged: its coded data ends early inside %s\n"
                     : "%s: the archive is cut short: its coded data ends inside %s\n",
          shownName(), printableName(entry.name).c_str());
    truncated_ = true;
    failed_ = true;
  }
}

// The end of the coded data of an existing archive: what it tells of the
// archive's damage.
void ArchiveReader::finishStream() {
  fseeko(archive_, dataPosition_, SEEK_SET);
  // Stopped after the last member taken, the rest is not read.
  if (!truncated_ && !stoppedEarly_) {
    if (coder_->streamCutShort()) {
      errorCoded(verified() ? codeOf(ErrorCode::kDamagedArchive) : codeOf(ErrorCode::kCutShort),
                 verified() ? "%s: the archive is damaged: its coded data ends early\n"
                            : "%s: the archive is cut short: its coded data ends early\n",
                 shownName());
      failed_ = true;
      truncated_ = true;
    } else if (coder_->bytesLeft() > 0) {
      errorCoded(codeOf(ErrorCode::kDamagedArchive),
                 "%s: the coded data goes on after the last file; the archive is damaged\n", shownName());
      failed_ = true;
      truncated_ = true;
    } else if (verified() && fileIndex_ != checksums_.files.size()) {
      errorCoded(codeOf(ErrorCode::kDamagedArchive),
                 "%s: the header lists %ld files, the checksums %ld; the archive is damaged\n", shownName(),
                 static_cast<long>(fileIndex_), static_cast<long>(checksums_.files.size()));
      failed_ = true;
    }
  }
  if (options_.mode == ArchiveMode::kTest && !failed_ && !verified() && !stoppedEarly_) {
    note("%s decoded completely; without checksums it could only be checked for completeness\n",
                shownName());
  }
  if (options_.mode != ArchiveMode::kTest && !options_.names.empty()) {
    note("No more files to extract\n");
  }
}

}  // namespace lumex
