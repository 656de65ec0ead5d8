// Listing a single-stream archive (-l): what its header and its checksum
// trailer tell, read without decoding anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/files/name_patterns.h"
#include "archive/format/archive_trailer.h"
#include "archive/single/archive_stream.h"
#include "archive/single/header_entries.h"
#include "archive/single/run_context.h"
#include "lumex.h"

namespace lumex {

class ArchiveListing {
 public:
  // A file of the header as listed.
  struct ListedFile {
    int32_t size = 0;
    std::string name;
    int type = -1;  // the filter-type byte, -1 when unknown
  };

  ArchiveListing(const ArchiveOptions& options, const MemoryRun& memory);

  // Gives the listing as notes: the archive's line, a line per member
  // taken, the totals; the exit status (1 for a damaged or cut archive or
  // a name that chose nothing).
  int list();

 private:
  void listMembers(const std::vector<ListedFile>& files, const ArchiveMetadata* metadata, int64_t& shownFiles,
                   int64_t& shownBytes);

  const ArchiveOptions& options_;
  const MemoryRun& memory_;
  ArchiveStream archive_;
  HeaderEntries entries_;
  ArchiveChecksums record_;
  MemberChoice choice_;  // the names after the archive's
};

}  // namespace lumex
