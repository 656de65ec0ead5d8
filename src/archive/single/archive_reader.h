// The single-stream run that reads an existing archive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/files/entry_restore.h"
#include "archive/files/file_operations.h"
#include "archive/files/name_patterns.h"
#include "archive/files/stored_file_sink.h"
#include "archive/format/name_rules.h"
#include "archive/single/archive_stream.h"
#include "archive/single/entry_loop.h"
#include "archive/single/header_entries.h"
#include "archive/single/run_checksums.h"
#include "archive/single/run_coder.h"
#include "archive/single/run_context.h"
#include "archive/single/run_outcome.h"
#include "transform/filter.h"

namespace lumex {

// The run that reads an existing archive (archive_reader.cpp, with the
// actions on each decoded file in stored_file_actions.cpp): the magic
// line, the coded data and the checksum trailer, the checks before
// anything is written, the decoding of each file and what becomes of it
// (the per-file sink: extract, compare, test), the end of the coded data.
// A listing is ArchiveListing's (archive_listing.h), a segmented archive is
// read by SegmentedRun (segmented_run.h).
class ArchiveReader final : private EntryCoding {
 public:
  ArchiveReader(ArchiveOptions options, MemoryRun memory);
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Does the run, with every failure turned into the report.
  RunReport run();

 private:
  int stages();
  void codeEntry(const HeaderEntry& entry) override { decodeEntry(entry.name, entry.size); }
  void passOverEntry(const HeaderEntry& entry) override;
  bool dataEnded() const override { return truncated_; }

  bool inMemory() const { return memory_.inMemory(); }
  bool verified() const { return checksums_.verified(); }
  const char* shownName() { return archive_.shownName(); }
  RunReporter& reporter() { return outcome_.reporter(); }
  // The members the names after the archive choose (once): the entries
  // taken, and the folders and links of the metadata outside them dropped.
  void chooseMembers();
  // Each name that chose nothing, reported; false when there was one.
  bool allNamesMatched();

  void findCodedData();
  void checkTrainingFile(int level);
  void finishStream();
  void restoreEntries();  // after the files: folders, links, folders' modes and times
  void checkFreeSpace();
  TrailerStatus locateCodedData();
  void decodeEntry(const std::string& name, int32_t size);
  // The run's per-file sink, made once the trailer is read.
  StoredFileActions& actions();
  void trustOf(FilterType type, const DecodedFile& decoded, const uint64_t* expected, DecodedTrust& trust) const;

  // Destroyed in the reverse order: the coder before the archive's stream.
  ArchiveOptions options_;
  MemoryRun memory_;
  RunOutcome outcome_;
  ArchiveStream archive_;
  RunChecksums checksums_;  // read from the trailer
  HeaderEntries entries_;   // the header's lines, read once
  RunCoder coding_;
  bool truncated_ = false;  // the coded data ended inside a file, or was found damaged at its end
  MemberChoice choice_;      // the names after the archive's
  bool membersChosen_ = false;
  std::unique_ptr<StoredFileActions> actions_;  // extraction and -t: what becomes of each file
  std::unique_ptr<EntryRestorer> restorer_;  // extraction to files of an archive with metadata
  uint32_t restoreMask_ = 0;                 // the bits restored modes lose
  bool outputUnverifiedSaid_ = false;        // -c: the warning for an archive without checksums was given
};

}  // namespace lumex
