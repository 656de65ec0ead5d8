// The single-stream run that creates an archive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/files/archive_being_made.h"
#include "archive/files/hard_links.h"
#include "archive/files/names_to_store.h"
#include "archive/format/archive_trailer.h"
#include "archive/single/archive_stream.h"
#include "archive/single/entry_loop.h"
#include "archive/single/header_entries.h"
#include "archive/single/run_coder.h"
#include "archive/single/run_context.h"
#include "archive/single/run_outcome.h"

namespace lumex {

// The run that creates an archive (archive_writer.cpp): the names to store,
// their examination and order, the header, each file's coding, the
// trailer and the atomic finish; or, when the files call for it, the
// segmented archive instead (SegmentedRun, segmented_run.h).
class ArchiveWriter final : private EntryCoding {
 public:
  ArchiveWriter(ArchiveOptions options, MemoryRun memory);
  ~ArchiveWriter() override;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Does the run, with every failure turned into the report.
  RunReport run();

 private:
  int stages();
  void codeEntry(const HeaderEntry& entry) override { storeEntry(entry.name, entry.size); }

  bool inMemory() const { return memory_.inMemory(); }
  void refuseExistingArchive();
  void createHeader();
  std::vector<NameToStore> gatherNames(int& leftOut);
  int addStandardInput(std::vector<NameToStore>& names);
  void refuseUnextractableNames(const std::vector<NameToStore>& names);
  std::vector<NameToStore> orderForHeader(const std::vector<NameToStore>& names);
  bool createSegmentedIfChosen(const std::vector<NameToStore>& inOrder, bool leftOut);
  // --append: the names gathered as a create gathers them, added to the
  // archive as new segments (segmented_run.cpp).
  int addToArchive();
  std::vector<NameToStore> writeHeader(const std::vector<NameToStore>& names);
  void storeEntry(const std::string& name, int32_t size);
  FILE* openToCode(const NameToStore& name);
  void checkArchiveWrites();
  int64_t finishArchive();
  FILE* openSource(const NameToStore& name, const char*& problem);
  int64_t memorySize(const NameToStore& name) const;
  const MemoryFile* memoryInput(const NameToStore& name) const;

  // Destroyed in the reverse order: the coder first (its sink flushes into
  // the archive), then the archive's stream, then the archive being made
  // (which removes a temporary file that did not get its final name).
  ArchiveOptions options_;
  MemoryRun memory_;
  RunOutcome outcome_;
  // While it is created, the archive on disk lives under a temporary name
  // until it gets its final one; archive_ holds its stream.
  ArchiveBeingMade made_;
  ArchiveStream archive_;
  ArchiveChecksums checksums_;  // gathered file by file, written as the trailer
  HeaderEntries entries_;       // the header's lines as written
  RunCoder coding_;
  std::vector<NameToStore> sources_;  // where each stored file is read from
  WalkEntries walked_;                // the folders and links met while walking
  HardLinkFinder hardLinks_;          // the files stored so far, by device and inode
  int standardInputFile_ = -1;        // standard input's bytes, read to their end
  bool segmented_ = false;            // segments were written instead of the single stream
  int segmentedStatus_ = 0;
  bool singleStreamTooLarge_ = false;  // the files exceed what one stream holds
};

}  // namespace lumex
