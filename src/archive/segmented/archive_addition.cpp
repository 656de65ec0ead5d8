// What an archive holds before an addition: a container's last complete
// index and its segments' checksum records, or a single-stream archive's
// header and record made into the index it gets as a container.
#include "archive/segmented/archive_addition.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "archive/format/archive_header.h"
#include "archive/format/checksum.h"
#include "archive/segmented/segment_io.h"
#include "common/byte_order.h"

namespace lumex {

using namespace segmented;

namespace {

// The checksum record at the end of a single-stream archive that lies at
// [start, end) of the file.
bool recordOf(int fd, uint64_t start, uint64_t end, ArchiveChecksums& checksums) {
  // The subtraction is unsigned, so start must not lie past end. This check also keeps the
  // footer's position from falling before start.
  if (end - start < kTrailerFooterBytes + kTrailerMarkerBytes) return false;
  uint8_t footer[kTrailerFooterBytes];
  if (!readAt(fd, end - kTrailerFooterBytes, footer, sizeof footer)) return false;
  const uint64_t tail = readBigEndian(footer, 4) + kTrailerMarkerBytes + kTrailerFooterBytes;
  // The length in the footer's first four bytes comes from the file, so it is held against the
  // archive's own bytes before it sizes the buffer and before end - tail is formed. For a segment
  // of a container this keeps the read from reaching back into what lies before the segment.
  if (tail > end - start) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(tail));
  if (!readAt(fd, end - tail, bytes.data(), bytes.size())) return false;
  int64_t trailerStart = 0;
  int version = 0;
  return readTrailer(bytes.data(), bytes.size(), 0, checksums, trailerStart, version) == TrailerStatus::kFound;
}

// Merged by name: the first checksum seen for a name stays, and a later record that names the same
// dictionary adds nothing.
void addDictionaries(AdditionBase& base, const ArchiveChecksums& checksums) {
  for (const DictionaryChecksum& d : checksums.dictionaries) {
    bool known = false;
    for (const DictionaryChecksum& k : base.dictionaries) known = known || k.name == d.name;
    if (!known) base.dictionaries.push_back(d);
  }
}

bool containerBase(const std::string& archive, OpenArchive& in, AdditionBase& base, std::string& why) {
  if (!parseIndexOf(in, base.index, why, &base.unfinished)) {
    why = shown(archive) + ": its index is damaged (" + why + "); nothing can be added to it";
    return false;
  }
  SegmentIndex& index = base.index;
  if (!index.hasMetadata) {
    why = shown(archive) + ": it was made without the files' metadata (in memory); nothing can be added to it";
    return false;
  }
  base.container = true;
  base.end = in.size;
  // An index that lists no addition gets one made here that covers all it holds, its counts being
  // the totals of segments, folders and links and its end the archive's.
  if (index.additions.empty()) {
    index.additions.push_back({static_cast<uint32_t>(index.segments.size()),
                               static_cast<uint32_t>(index.entries.folders.size()),
                               static_cast<uint32_t>(index.entries.links.size()), base.end});
  }
  // One unreadable record refuses the whole archive, since the dictionaries are gathered from
  // every segment. The training bytes come from segment 0 alone. Messages count segments from 1,
  // so k = 0 is shown as segment 1.
  for (size_t k = 0; k < index.segments.size(); k++) {
    const IndexSegment& s = index.segments[k];
    ArchiveChecksums checksums;
    if (!recordOf(in.fd, s.offset, s.offset + s.length, checksums)) {
      why = shown(archive) + ": the checksum record of segment " + std::to_string(k + 1) +
            " cannot be read; nothing can be added to it";
      return false;
    }
    if (k == 0) base.training = checksums.training;
    addDictionaries(base, checksums);
  }
  return true;
}

// The header's file lines, up to the terminator, from bytes that hold it.
bool headerEntries(const std::vector<uint8_t>& bytes, int& level, std::vector<HeaderEntry>& entries,
                   size_t& headerSize) {
  HeaderBytes in{bytes.data(), bytes.size()};
  LineBuffer line;
  LineInfo info;
  const char* magic = readLine(in, line, &info, 0);
  if (!magic || !isFlaggedMagicLine(magic) || info.tooLong) return false;
  level = levelOfMagicLine(magic);
  int64_t total = 0;
  while (const char* text = readLine(in, line, &info, 0)) {
    bool tooLarge = false;
    const int32_t size = parseSize(text, &tooLarge);
    // The running total includes this line's size before the damage check sees it, so the check
    // can judge the sum as well as the single size.
    total += size;
    if (headerLineDamage(info, size, total, tooLarge)) return false;
    entries.push_back({parseName(text), size});
  }
  // The loop ends whenever no further line is read, so the last byte consumed tells whether the
  // header really ended there or the bytes ran out first. The check on 0 keeps the index from
  // wrapping.
  if (in.at == 0 || bytes[in.at - 1] != kHeaderTerminator) return false;
  headerSize = in.at;
  return true;
}

bool singleStreamBase(const std::string& archive, OpenArchive& in, AdditionBase& base, std::string& why) {
  const std::string cannot = shown(archive) + ": ";
  ArchiveChecksums checksums;
  // The checksum record is read before the header because its file count bounds how much of the
  // archive has to be read to hold the whole header.
  if (!recordOf(in.fd, 0, in.size, checksums) || !checksums.hasHeader) {
    why = cannot + "it has no checksum record that can be read; nothing can be added to it";
    return false;
  }
  if (!checksums.metadata.present) {
    why = cannot + "it was made without the files' metadata (in memory); nothing can be added to it";
    return false;
  }
  const size_t files = checksums.files.size();
  // An upper bound, not the header's length: two files allow 64 + 2 * (kMaxNameBytes + 16) bytes.
  // A smaller archive is read whole instead, and headerEntries finds where the header really ends.
  const uint64_t most = 64 + static_cast<uint64_t>(files) * (kMaxNameBytes + 16);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(in.size, most)));
  int level = 0;
  std::vector<HeaderEntry> entries;
  size_t headerSize = 0;
  // The order matters: headerEntries sets headerSize, and the checksum covers exactly that many
  // bytes. The two count checks let the loop below index entries and metadata.files with the same
  // i.
  if (!readAt(in.fd, 0, bytes.data(), bytes.size()) || !headerEntries(bytes, level, entries, headerSize) ||
      checksumOf(bytes.data(), headerSize) != checksums.header || entries.size() != files ||
      checksums.metadata.files.size() != files) {
    why = cannot + "its header is damaged; nothing can be added to it";
    return false;
  }
  if (files == 0) {
    why = cannot + "it holds no file; nothing can be added to it";
    return false;
  }
  SegmentIndex& index = base.index;
  index.level = level;
  index.hasMetadata = true;
  index.hasOwners = checksums.metadata.owners;
  index.wholeFirstSegment = true;
  index.entries = checksums.metadata.entries;
  // Segment 0 starts right after the container's first line and is kMinFrameSize longer than the
  // old archive: 1000 bytes stored make a segment of kMinFrameSize + 1000.
  const uint64_t segment = kMinFrameSize + in.size;
  index.segments.push_back({kContainerFirstLineSize, segment});
  for (size_t i = 0; i < files; i++) {
    IndexFile f;
    f.name = entries[i].name;
    f.size = static_cast<uint64_t>(entries[i].size);
    // Each file is a single piece that starts at its byte 0 and spans its full size, as the old
    // archive is not split.
    f.pieces.push_back({0, 0, f.size});
    f.metadata = checksums.metadata.files[i];
    // A hard link of the single stream has its own bytes there: in the
    // container it is a file of its own, as every name a create stores.
    f.metadata.hardLinkOf = 0;
    index.files.push_back(std::move(f));
  }
  // The old archive counts as the first addition: one segment, all its folders and links, ending
  // where segment 0 ends. base.container and base.end keep their defaults on this path.
  index.additions.push_back({1, static_cast<uint32_t>(index.entries.folders.size()),
                             static_cast<uint32_t>(index.entries.links.size()), kContainerFirstLineSize + segment});
  base.archiveSize = in.size;
  base.training = checksums.training;
  addDictionaries(base, checksums);
  return true;
}

}  // namespace

// base must come in freshly made: segments, files and dictionaries are appended to it and nothing
// is cleared, and after a false return it may be partly filled.
bool readAdditionBase(const std::string& archive, AdditionBase& base, std::string& why) {
  OpenArchive in;
  if (!in.open(archive, why)) return false;
  struct stat st;
  // When fstat fails the default mode stays and the read goes on.
  if (fstat(in.fd, &st) == 0) base.mode = static_cast<unsigned>(st.st_mode & 07777);
  uint8_t first[kContainerFirstLineSize];
  // Whatever does not start with a container's first line is tried as a single stream, so a file
  // that is no archive at all is refused there, for want of a readable checksum record.
  if (in.size >= sizeof first && readAt(in.fd, 0, first, sizeof first) && isContainer(first, sizeof first)) {
    return containerBase(archive, in, base, why);
  }
  return singleStreamBase(archive, in, base, why);
}

// Only a name found on both sides can differ. With a stored under checksum 1, using a with 1 and a
// new b gives "", while a with 2 gives the message; the first mismatch ends the search.
std::string dictionaryMismatch(const std::string& archive, const std::vector<DictionaryChecksum>& stored,
                               const std::vector<DictionaryChecksum>& used) {
  for (const DictionaryChecksum& u : used) {
    for (const DictionaryChecksum& s : stored) {
      if (s.name == u.name && s.checksum != u.checksum) {
        return shown(archive) + ": the dictionary " + shown(u.name) +
               " is not the one the archive was made with; nothing is added";
      }
    }
  }
  return std::string();
}

}  // namespace lumex
