// Adding files to an archive that exists, without decoding or recoding
// anything stored: the new files are planned and coded into new segments
// as a create codes them, and a new index lists the old files and the new.
//
// A container grows in place: the new segments and the new index go after
// the old index, which stays whole until the new footer is written (after
// everything before it is synced), so an addition that stops at any point
// leaves the archive as it was, readable through its last complete index;
// the next addition cuts the unfinished bytes away. A single-stream archive
// becomes a container whose segment 0 is the old archive unchanged: that
// container is written under a temporary name beside it and renamed over
// it once complete. docs/FORMAT.md ("Growing an archive") says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/archive_trailer.h"
#include "archive/format/segment_index.h"
#include "archive/segmented/segmented_archive.h"

namespace lumex {

// What an archive holds before an addition.
struct AdditionBase {
  bool container = false;  // false: a single-stream archive
  // Its index as it is; for a single-stream archive the one it gets as a
  // container (its files in segment 0, with their metadata), before the
  // length of segment 0 is known.
  SegmentIndex index;
  // Container: where the last complete index ends, so where the addition
  // begins; the bytes after it (an unfinished addition) are cut away.
  uint64_t end = 0;
  uint64_t unfinished = 0;
  // Single-stream archive: its size.
  uint64_t archiveSize = 0;
  unsigned mode = 0644;  // the archive's permission bits
  // The training bytes and dictionaries its segments were coded with
  // (their checksum records).
  uint64_t training = 0;
  std::vector<DictionaryChecksum> dictionaries;
};

// Reads what the archive holds; false with the message in why when it
// cannot grow (not a lumex archive, damaged, or a single-stream archive
// without the checksum record and entry metadata an index needs).
bool readAdditionBase(const std::string& archive, AdditionBase& base, std::string& why);

// The message for a dictionary the addition's segments loaded with other
// bytes than the archive's segments did; "" when none differs.
std::string dictionaryMismatch(const std::string& archive, const std::vector<DictionaryChecksum>& stored,
                               const std::vector<DictionaryChecksum>& used);

// Adds the files (in header order) to the archive read into base, as new
// segments of the base's level and segment size (settings.level and
// segmentSize are not used), and their folders and links. The archive's
// bytes depend only on the archive, the files, never on the threads. A
// file that changed or cannot be read, a dictionary that differs, or a
// write that fails ends the run with the archive as it was.
SegmentedReport appendSegmented(const std::string& archive, const AdditionBase& base,
                                const std::vector<NameToStore>& files, const SegmentedSettings& settings,
                                SegmentCodec& codec, const SegmentedEvents& events, const WalkEntries* entries);

}  // namespace lumex
