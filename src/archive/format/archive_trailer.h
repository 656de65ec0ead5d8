// The checksum trailer that follows the last byte of the coded data: four
// bytes 0xFF, a versioned record with the checksums of the stored files, the
// training bytes and the dictionary files, and a fixed-size footer at the
// very end (docs/FORMAT.md). A decoder that reads past the coded data sees
// the 0xFF bytes, exactly the value it is given past the end of a file, so
// the trailer does not change what any reader decodes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/entry_metadata.h"

namespace lumex {

// Version 2 adds the header's checksum to version 1's record, version 3 the
// entries' metadata to version 2's, version 4 their owners and the files'
// hard links; all four are read. An archive with owners gets version 4, one
// with metadata but no owners version 3, one without (made in memory)
// version 2.
constexpr int kTrailerVersion = 4;
constexpr int kTrailerMarkerBytes = 4;
constexpr int kTrailerFooterBytes = 20;

struct DictionaryChecksum {
  std::string name;  // file name, without the directory
  uint64_t checksum = 0;
};

struct ArchiveChecksums {
  std::vector<uint64_t> files;  // of each stored file's bytes, in header order
  uint64_t training = 0;        // of the training bytes as the model saw them
  std::vector<DictionaryChecksum> dictionaries;
  // Of the header's bytes: the magic line, every file line and the 0x1A
  // terminator. A version-1 record has none (hasHeader false).
  uint64_t header = 0;
  bool hasHeader = false;
  // Version 3: the stored files' modes and times, the folders and links;
  // version 4 adds owners and hard links.
  ArchiveMetadata metadata;

  const DictionaryChecksum* findDictionary(const std::string& name) const;
};

// The trailer's bytes: marker, record (as writeTrailer writes them) and
// footer.
std::string trailerBytes(const ArchiveChecksums& checksums);

// Writes marker, record (version 4 when checksums.metadata has owners, 3
// when it is present, else 2; with checksums.header) and footer at the
// stream's position.
void writeTrailer(FILE* archive, const ArchiveChecksums& checksums);

enum class TrailerStatus {
  kAbsent,          // the archive ends with its coded data
  kFound,           // checksums filled in
  kUnknownVersion,  // a footer of a later record version: only its start is known
  kDamaged,         // a footer, but the record does not check out
};

// Looks for a trailer at the end of the archive, behind dataStart; sets
// trailerStart (the first 0xFF byte) for kFound and kUnknownVersion, and
// version for both. Leaves the stream's position undefined.
TrailerStatus readTrailer(FILE* archive, int64_t dataStart, ArchiveChecksums& checksums,
                          int64_t& trailerStart, int& version);
// The same for an archive in memory.
TrailerStatus readTrailer(const uint8_t* archive, size_t size, int64_t dataStart, ArchiveChecksums& checksums,
                          int64_t& trailerStart, int& version);

}  // namespace lumex
