// Reading an existing archive before its files are decoded: opening it,
// the magic line, finding the coded data and the checksum trailer, the
// checks of the header, the free space and the training file.
#include "archive/single/archive_reader.h"
#include "archive/segmented/segmented_archive.h"
#include "archive/single/archive_listing.h"
#include "archive/single/segmented_run.h"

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

// In an existing archive: finds the coded data, the header's entries and
// the checksums, and the members taken.
TrailerStatus ArchiveReader::locateCodedData() {
  const TrailerStatus status = archive_.locate(entries_, checksums_.record());
  chooseMembers();
  return status;
}

// Where the coded data of an existing archive starts and ends, with the
// checks of its checksum record and its header.
void ArchiveReader::findCodedData() {
  checksums_.found(locateCodedData());
  checksums_.markRead();
  const TrailerStatus trailer = checksums_.trailer();
  const ArchiveChecksums& record = checksums_.record();
  const char* outcome = options_.mode == ArchiveMode::kTest ? "the archive is damaged" : "nothing is extracted";
  if (trailer == TrailerStatus::kDamaged) {
    errorCoded(codeOf(ErrorCode::kDamagedChecksums), "%s: the archive's checksum record is damaged; %s\n",
               shownName(), outcome);
    failRun();
  }
  // The flag in the magic line says a record of the header's checksum
  // follows the coded data: without it, the archive was cut or damaged,
  // and its bytes (names included) cannot be trusted.
  if (archive_.flagged() && trailer != TrailerStatus::kUnknownVersion && !(verified() && record.hasHeader)) {
    errorCoded(codeOf(ErrorCode::kDamagedChecksums),
               "%s: the archive is cut short or damaged: its checksum record is missing; %s\n", shownName(), outcome);
    failRun();
  }
  uint64_t header = 0;
  if (verified() && record.hasHeader &&
      (!checksumOfStart(archive_.file(), archive_.dataStart(), header) || header != record.header)) {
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
    if (entries_.taken(i)) files.push_back({entries_[i].name, static_cast<uint64_t>(entries_[i].size)});
  }
  const std::string shortfall = freeSpaceShortfall(options_.archive, files, space);
  if (shortfall.empty()) return;
  errorCoded(codeOf(ErrorCode::kNoSpace), "%s\n", shortfall.c_str());
  failRun();
}

void ArchiveReader::checkTrainingFile(int level) {
  if (verified() && coding_.trainingChecksum() != checksums_.record().training) {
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
  if (!verified()) note("%s %s\n", shownName(), checksumNote(checksums_.trailer()));
}

ArchiveReader::ArchiveReader(ArchiveOptions options, MemoryRun memory)
    : options_(std::move(options)),
      memory_(std::move(memory)),
      outcome_(options_.observer),
      archive_(options_.archive, memory_.archive != nullptr),
      coding_(options_, memory_.model) {}

RunReport ArchiveReader::run() {
  RunReport report =
      outcome_.run(dataPlacesOf(options_), [this] { return stages(); }, [this] { coding_.release(); });
  report.checksums = checksums_.state();
  return report;
}

int ArchiveReader::stages() {
  if (!levelInRange(options_.level)) return 1;
  if (!inMemory() && isSegmentedArchive(options_.archive)) return SegmentedRun(options_, outcome_).read();
  if (options_.at > 1) {
    error("%s: --at=%u is past the last addition (the archive has 1 addition)\n", shownName(), options_.at);
    return 1;
  }
  if (options_.mode == ArchiveMode::kList) return ArchiveListing(options_, memory_).list();
  // Extraction to an output stream never creates an archive.
  archive_.open(options_.mode == ArchiveMode::kExtract || options_.mode == ArchiveMode::kTest || options_.output,
                memory_);
  // Gone since the mode was decided.
  if (!archive_.file()) archive_.fail();
  const int level = archive_.readMagicLine();
  coding_.watchDictionaries();
  findCodedData();
  const ArchiveMetadata& metadata = checksums_.record().metadata;
  if (options_.mode != ArchiveMode::kTest && !inMemory() && metadata.present) {
    restoreMask_ = restoreMask();
    restorer_ = std::make_unique<EntryRestorer>(metadata.entries, restoreMask_);
    restorer_->noteExisting();
  }
  coding_.prime(level, options_.cache, reporter());
  checkTrainingFile(level);
  coding_.start(ModelCoder::kDecompress, archive_.file(), archive_.dataStart(), archive_.dataEnd());
  codeEntries(entries_, coding_, outcome_, *this,
              options_.mode == ArchiveMode::kTest ? FileResult::kMissing : FileResult::kMissingNotExtracted);
  finishStream();
  // Not for a run that found the coded data cut or damaged.
  if (!truncated_) {
    restoreEntries();
    const int64_t size = archive_.size();
    outcome_.printStatistics(size, outcome_.fileBytes(), size, coding_.peakMemory());
  }
  if (!allNamesMatched()) outcome_.fileFailed();
  return outcome_.failed() ? 1 : 0;
}

void ArchiveReader::chooseMembers() {
  if (membersChosen_) return;
  membersChosen_ = true;
  choice_ = MemberChoice(options_.names);
  lumex::chooseMembers(choice_, entries_, checksums_.record().metadata.entries);
}

bool ArchiveReader::allNamesMatched() { return lumex::allNamesMatched(choice_, shownName()); }

// Decoded through the model as every file before the last one taken must
// be; its bytes go nowhere.
void ArchiveReader::passOverEntry(const HeaderEntry& entry) {
  ModelCoder& coder = coding_.coder();
  const FilterType kind = static_cast<FilterType>(coder.decodeByte());
  coding_.transform().transformError = false;
  std::unique_ptr<Filter> filter = coding_.transform().makeFilter(kind, &coder);
  decodeStoredFile(*filter, entry.size, DecodeAction::test());
  if (coder.streamCutShort()) {
    errorCoded(verified() ? codeOf(ErrorCode::kDamagedArchive) : codeOf(ErrorCode::kCutShort),
          verified() ? "%s: the archive is damaged: its coded data ends early inside %s\n"
                     : "%s: the archive is cut short: its coded data ends inside %s\n",
          shownName(), printableName(entry.name).c_str());
    truncated_ = true;
    outcome_.fileFailed();
  }
}

// The end of the coded data of an existing archive: what it tells of the
// archive's damage.
void ArchiveReader::finishStream() {
  coding_.returnToMark();
  ModelCoder& coder = coding_.coder();
  const size_t files = entries_.current(), recorded = checksums_.record().files.size();
  // Stopped after the last member taken, the rest is not read.
  if (!truncated_ && !entries_.stoppedEarly()) {
    if (coder.streamCutShort()) {
      errorCoded(verified() ? codeOf(ErrorCode::kDamagedArchive) : codeOf(ErrorCode::kCutShort),
                 verified() ? "%s: the archive is damaged: its coded data ends early\n"
                            : "%s: the archive is cut short: its coded data ends early\n",
                 shownName());
      outcome_.fileFailed();
      truncated_ = true;
    } else if (coder.bytesLeft() > 0) {
      errorCoded(codeOf(ErrorCode::kDamagedArchive),
                 "%s: the coded data goes on after the last file; the archive is damaged\n", shownName());
      outcome_.fileFailed();
      truncated_ = true;
    } else if (verified() && files != recorded) {
      errorCoded(codeOf(ErrorCode::kDamagedArchive),
                 "%s: the header lists %ld files, the checksums %ld; the archive is damaged\n", shownName(),
                 static_cast<long>(files), static_cast<long>(recorded));
      outcome_.fileFailed();
    }
  }
  if (options_.mode == ArchiveMode::kTest && !outcome_.failed() && !verified() && !entries_.stoppedEarly()) {
    note("%s decoded completely; without checksums it could only be checked for completeness\n",
                shownName());
  }
  if (options_.mode != ArchiveMode::kTest && !options_.names.empty()) {
    note("No more files to extract\n");
  }
}

}  // namespace lumex
