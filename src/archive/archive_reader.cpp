// Reading an existing archive before its files are decoded: opening it,
// the magic line, finding the coded data and the checksum trailer, the
// checks of the header, the free space and the training file.
#include "archive/archive_run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "archive/memory_files.h"
#include "archive/run_failure.h"
#include "archive/training_file.h"
#include "coding/run_messages.h"
#include "transform/printable_name.h"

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

// Checks the first line and returns the level it declares; the header's
// file lines start after it.
int RunContext::readMagicLine() {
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

// Reads the whole file list once before any file is touched, so that a
// damaged header ends the run before anything is written; then returns to
// the current offset.
void ArchiveReader::checkHeader() {
  const int64_t resume = ftello(archive_);
  fseeko(archive_, headerPosition_, SEEK_SET);
  int64_t sizeTotal = 0;
  LineInfo info;
  while (const char* line = readLine(archive_, line_, &info, 0)) {
    bool tooLarge = false;
    const int32_t size = parseSize(line, &tooLarge);
    sizeTotal += size;
    if (const char* damage = headerLineDamage(info, size, sizeTotal, tooLarge)) failDamagedHeader(damage);
  }
  fseeko(archive_, resume, SEEK_SET);
}

// In an existing archive: finds the terminator, checks the file list and
// reads the trailer; sets dataStart_, dataEnd_ and checksums_.
TrailerStatus ArchiveReader::locateCodedData() {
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

// Where the coded data of an existing archive starts and ends, with the
// checks of its checksum record and its header.
void ArchiveReader::findCodedData() {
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

// Refuses, before anything is written, an archive whose files would not fit
// into the free space of the extraction folder's file system: each file
// that does not exist yet (those that do are compared) and their total.
void ArchiveReader::checkFreeSpace() {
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

void ArchiveReader::checkTrainingFile(int level) {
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
  if (!verified()) note("%s %s\n", shownName(), checksumNote(trailer_));
}

}  // namespace lumex
