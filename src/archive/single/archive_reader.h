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
#include "archive/single/run_context.h"
#include "transform/filter.h"

namespace lumex {

// The run that reads an existing archive (archive_reader.cpp, with the
// actions on each decoded file in stored_file_actions.cpp): the magic
// line, the coded data and the checksum trailer, the checks before
// anything is written, the decoding of each file and what becomes of it
// (the per-file sink: extract, compare, test), the end of the coded data; the listing
// (archive_listing.cpp) and the reading of a segmented archive
// (segmented_run.cpp).
class ArchiveReader final : public RunContext {
 public:
  ArchiveReader(ArchiveOptions options, MemoryRun memory);

 private:
  int stages() override;
  void codeEntry(const std::string& name, int32_t size) override { decodeEntry(name, size); }
  void passOverEntry(const HeaderEntry& entry) override;
  // The members the names after the archive choose: taken_, and the
  // folders and links of the metadata outside them dropped.
  void chooseMembers();
  // Each name that chose nothing, reported; false when there was one.
  bool allNamesMatched();

  void findCodedData();
  void checkTrainingFile(int level);
  void finishStream();
  void restoreEntries();  // after the files: folders, links, folders' modes and times
  int list();
  int segmentedRead();
  void checkFreeSpace();
  TrailerStatus locateCodedData();
  void decodeEntry(const std::string& name, int32_t size);
  // The run's per-file sink, made once the trailer is read.
  StoredFileActions& actions();
  void trustOf(FilterType type, const DecodedFile& decoded, const uint64_t* expected, DecodedTrust& trust) const;

  MemberChoice choice_;      // the names after the archive's
  bool membersChosen_ = false;
  std::unique_ptr<StoredFileActions> actions_;  // extraction and -t: what becomes of each file
  std::unique_ptr<EntryRestorer> restorer_;  // extraction to files of an archive with metadata
  uint32_t restoreMask_ = 0;                 // the bits restored modes lose
  bool outputUnverifiedSaid_ = false;        // -c: the warning for an archive without checksums was given
};

}  // namespace lumex
