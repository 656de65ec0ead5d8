/*
 * Splits an archive into the stretches a run needs: magic line, file lines, terminator, coded data
 * and trailer. A stream must be open before readMagicLine, which notes where the file lines begin,
 * and locate relies on that position. All steps share one file position, so their order matters.
 * Header damage ends the run here, while the trailer's condition is only returned for the caller
 * to judge.
 */
#include "archive/single/archive_stream.h"

#include <sys/stat.h>

#include <cerrno>

#include "archive/files/memory_files.h"
#include "archive/format/archive_format.h"
#include "archive/report/run_failure.h"
#include "archive/report/run_observer.h"
#include "common/printable_name.h"
#include "common/run_messages.h"

namespace lumex {

ArchiveStream::~ArchiveStream() {
  if (file_ && owned_) std::fclose(file_);
}

void ArchiveStream::take(FILE* file, bool owned) {
  file_ = file;
  owned_ = owned;
}

// The null pointer keeps the destructor, or a second call, from closing the stream twice.
void ArchiveStream::close() {
  if (file_ && owned_) std::fclose(file_);
  file_ = nullptr;
}

const char* ArchiveStream::shownName() {
  if (shownName_.empty()) shownName_ = printableName(name_);
  return shownName_.c_str();
}

[[noreturn]] void ArchiveStream::fail() const { failWithSystemError(name_, writing_); }

[[noreturn]] void ArchiveStream::failDamagedHeader(const char* damage) {
  errorCoded(codeOf(ErrorCode::kDamagedArchive), "Archive %s has a damaged header: %s\n", shownName(), damage);
  failRun();
}

// A name that does not exist is the one case left to create (mustExist
// false); anything else that keeps it from being read ends the run: it
// cannot be read, it is no regular file, or it is a symbolic link that
// leads nowhere (creating through it is refused).
void ArchiveStream::open(bool mustExist, const MemoryRun& memory) {
  if (memory.inMemory()) {
    if (memory.source) {
      take(memoryFile(*memory.source), true);
      if (!file_) fail();
    }
    // Set even when a source was opened, so callers must test file() and not errno.
    errno = ENOENT;
    return;
  }
  bool notRegular = false;
  take(openArchiveForReading(name_.c_str(), notRegular), true);
  if (file_) return;
  if (notRegular) {
    errorCoded(codeOf(ErrorCode::kCannotRead), "%s: not a regular file\n", shownName());
    failRun();
  }
  if (errno != ENOENT || mustExist) fail();
  struct stat st;
  // lstat looks at the link itself, so a link whose target is missing is told apart from a free
  // name.
  if (lstat(name_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    error("%s: a symbolic link to a file that does not exist; no archive is created through it\n", shownName());
    failRun();
  }
  // The lstat call may have changed errno.
  errno = ENOENT;
}

int ArchiveStream::readMagicLine() {
  LineInfo info;
  const char* magic = readLine(file_, line_, &info, 0);
  if (!isMagicLine(magic) || info.tooLong) {
    errorCoded(codeOf(ErrorCode::kNotAnArchive), "%s: not a lumex file\n", shownName());
    failRun();
  }
  flagged_ = isFlaggedMagicLine(magic);
  headerPosition_ = ftello(file_);
  return levelOfMagicLine(magic);
}

void ArchiveStream::readHeader(HeaderEntries& entries) {
  const int64_t resume = ftello(file_);
  fseeko(file_, headerPosition_, SEEK_SET);
  entries.clear();
  int64_t sizeTotal = 0;
  LineInfo info;
  while (const char* line = readLine(file_, line_, &info, 0)) {
    bool tooLarge = false;
    const int32_t size = parseSize(line, &tooLarge);
    // Summed in 64 bits: two files of 1,500,000,000 bytes make 3,000,000,000, past what an int32_t
    // holds.
    sizeTotal += size;
    if (const char* damage = headerLineDamage(info, size, sizeTotal, tooLarge)) failDamagedHeader(damage);
    entries.add({parseName(line), size});
  }
  fseeko(file_, resume, SEEK_SET);
}

void ArchiveStream::findDataStart() {
  int c;
  while ((c = getc(file_)) != kHeaderTerminator) {
    if (c == EOF) {
      errorCoded(codeOf(ErrorCode::kCutShort), "Archive %s is incomplete\n", shownName());
      failRun();
    }
  }
  // One past the terminator: with file lines from offset 12 and 20 bytes long, the terminator is
  // at 32 and the data starts at 33.
  dataStart_ = ftello(file_);
}

TrailerStatus ArchiveStream::locate(HeaderEntries& entries, ArchiveChecksums& record) {
  // Goes first because it scans on from where readMagicLine left the stream.
  findDataStart();
  readHeader(entries);
  int64_t trailerStart = -1;
  int version = 0;
  const TrailerStatus status = readTrailer(file_, dataStart_, record, trailerStart, version);
  const bool recorded = status == TrailerStatus::kFound || status == TrailerStatus::kUnknownVersion;
  // With an absent or damaged trailer the coded data is taken to run to the end of the file.
  dataEnd_ = recorded ? trailerStart : size();
  fseeko(file_, dataStart_, SEEK_SET);
  return status;
}

int64_t ArchiveStream::size() {
  fseeko(file_, 0, SEEK_END);
  return ftello(file_);
}

}  // namespace lumex
