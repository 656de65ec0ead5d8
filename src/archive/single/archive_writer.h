// The single-stream run that creates an archive.
#pragma once

#include <string>
#include <vector>

#include "archive/files/archive_being_made.h"
#include "archive/files/hard_links.h"
#include "archive/files/names_to_store.h"
#include "archive/single/run_context.h"

namespace lumex {

// The run that creates an archive (archive_writer.cpp): the names to store,
// their examination and order, the header, each file's coding, the
// trailer and the atomic finish; or, when the files call for it, the
// segmented archive instead (segmented_run.cpp).
class ArchiveWriter final : public RunContext {
 public:
  ArchiveWriter(ArchiveOptions options, MemoryRun memory);
  ~ArchiveWriter() override;

 private:
  int stages() override;
  void codeEntry(const std::string& name, int32_t size) override { storeEntry(name, size); }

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
  void checkArchiveWrites();
  int64_t finishArchive();
  FILE* openSource(const NameToStore& name, const char*& problem);
  int64_t memorySize(const NameToStore& name) const;
  const MemoryFile* memoryInput(const NameToStore& name) const;

  // While it is created, the archive on disk lives under a temporary name
  // until it gets its final one; archive_ is its stream.
  ArchiveBeingMade made_;
  std::vector<NameToStore> sources_;  // where each stored file is read from
  WalkEntries walked_;                // the folders and links met while walking
  HardLinkFinder hardLinks_;          // the files stored so far, by device and inode
  int standardInputFile_ = -1;        // standard input's bytes, read to their end
  bool segmented_ = false;            // segments were written instead of the single stream
  int segmentedStatus_ = 0;
  bool singleStreamTooLarge_ = false;  // the files exceed what one stream holds
};

}  // namespace lumex
