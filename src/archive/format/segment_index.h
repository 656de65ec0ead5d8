// The container of a segmented archive: a first line that readers of the
// single-stream archive refuse, the segments one after the other (each a
// short frame, then a complete single-stream archive), then the index and
// a fixed footer. The index lives at the end so that a writer can append
// each segment as it is done, in plan order, without a temporary copy of
// the whole archive; a reader reads the footer first and seeks to the
// index. The frames let a reader whose index is cut off or damaged walk
// the segments from the front and still extract the files they hold whole.
//
// docs/FORMAT.md ("Segmented archives") describes every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/content_checksum.h"
#include "archive/format/entry_metadata.h"
#include "common/limits.h"

namespace lumex {

// The container's first line. A reader of single-stream archives takes
// only a first line beginning "lumex -", so it refuses this one.
constexpr char kContainerFirstLine[] = "lumex segments 2\r\n";
constexpr size_t kContainerFirstLineSize = sizeof(kContainerFirstLine) - 1;

// The largest segment: every segment is a single-stream archive, whose
// sizes total less than 2^31.
constexpr uint64_t kMaxSegmentSize = kMaxStreamBytes;
// Version 3 adds the entries' metadata (docs/FORMAT.md); version 4 their
// owners, the files' hard links, the addition that stored each file, the
// file it has the bytes of, a 128-bit checksum of its bytes and the
// additions of a grown archive; 2, 3 and 4 are read. An index without
// metadata is written as version 2, one with neither owners nor additions
// as version 3.
constexpr uint8_t kIndexVersion = 4;
// The footer: the index's length (8), the checksum of the index followed
// by those 8 bytes (8), the magic (8).
constexpr size_t kIndexFooterSize = 24;
constexpr char kIndexMagic[] = "lumexseg";

// The frame before each segment's archive: the magic, the segment's number
// (4), its archive's length (8), its number of pieces (4), the level (1),
// a flags byte
// (bit 0: the first piece continues a file of the segment before; bit 1:
// the last piece goes on in the segment after), the stored name (2-byte
// length, then the name) of each such file, and the checksum of all that
// (8).
// Frame flag bit 2: the segment is the single-stream archive the container
// was made from by its first addition, unchanged (its pieces are whole
// files, and it may hold more than the segment size).
constexpr char kFrameMagic[] = "lxsg";
constexpr uint8_t kFrameWholeArchive = 4;
constexpr size_t kFrameFixedSize = 4 + 4 + 8 + 4 + 1 + 1;
constexpr size_t kMinFrameSize = kFrameFixedSize + 8;
constexpr size_t kMaxFrameSize = kMinFrameSize + 2 * (2 + kMaxNameBytes);
// The longest archive a frame may announce: a segment holds less than 2^31
// bytes of its files, and its archive stays well under twice that.
constexpr uint64_t kMaxSegmentArchive = uint64_t{1} << 32;

struct SegmentFrame {
  uint32_t number = 0;
  uint64_t length = 0;        // of the single-stream archive after the frame
  uint32_t pieces = 0;
  int level = 4;
  std::string continuedFrom;  // the file the first piece continues, or ""
  std::string continuesInto;  // the file the last piece goes on with, or ""
  bool wholeArchive = false;  // kFrameWholeArchive
  bool operator==(const SegmentFrame& o) const {
    return number == o.number && length == o.length && pieces == o.pieces && level == o.level &&
           continuedFrom == o.continuedFrom &&
           continuesInto == o.continuesInto && wholeArchive == o.wholeArchive;
  }
};

// One piece of a segment as its frame sees it.
struct FramePiece {
  const std::string* name;
  uint64_t offset;    // in the file
  uint64_t length;
  uint64_t fileSize;
};

// The frame of segment `number`, whose archive of the level has `length`
// bytes, from its pieces in plan order (at least one).
SegmentFrame frameOf(uint32_t number, uint64_t length, int level, const std::vector<FramePiece>& pieces);

std::string serializeFrame(const SegmentFrame& frame);

// The frame at the start of the bytes; its size in bytes, or 0 with the
// reason in *why when they do not begin with a whole frame that checks.
size_t parseFrame(const uint8_t* data, size_t size, SegmentFrame* frame, const char** why);

struct IndexSegment {
  uint64_t offset = 0;  // in the container, of the segment's frame
  uint64_t length = 0;  // of the frame and the archive after it
  bool operator==(const IndexSegment& o) const { return offset == o.offset && length == o.length; }
};

struct IndexPiece {
  uint32_t segment = 0;
  uint64_t offset = 0;  // in the file
  uint64_t length = 0;
  bool operator==(const IndexPiece& o) const {
    return segment == o.segment && offset == o.offset && length == o.length;
  }
};

struct IndexFile {
  std::string name;
  uint64_t size = 0;
  std::vector<IndexPiece> pieces;  // in file order
  uint64_t checksum = 0;  // XXH3-64 of the whole file: stored only when it has several pieces
  FileMetadata metadata;  // version 3 (owners and hard link: version 4)
  // Version 4: the addition that stored the file (1: the create), the file
  // whose bytes it has (0, or 1 + its index-order number) and the checksum
  // of its bytes (all zero when not known).
  uint32_t addition = 1;
  uint32_t sameAs = 0;
  ContentChecksum content{};
  bool operator==(const IndexFile& o) const {
    return name == o.name && size == o.size && pieces == o.pieces &&
           (pieces.size() < 2 || checksum == o.checksum) && metadata == o.metadata && addition == o.addition &&
           sameAs == o.sameAs && content == o.content;
  }
};

// Version 4: what one addition wrote. Its segments, folders and links
// follow those of the additions before it in the index's lists; its files
// are those whose addition is its number. `end` is where its bytes end in
// the container (after its index and footer; for the last addition the
// container's size), and so where the next addition's first segment
// begins.
struct IndexAddition {
  uint32_t segments = 0;
  uint32_t folders = 0;
  uint32_t links = 0;
  uint64_t end = 0;
  bool operator==(const IndexAddition& o) const {
    return segments == o.segments && folders == o.folders && links == o.links && end == o.end;
  }
};

struct SegmentIndex {
  int level = 4;
  uint64_t segmentSize = 0;
  std::vector<IndexSegment> segments;
  std::vector<IndexFile> files;
  // Version 3: each file's metadata (in files), the folders and links.
  bool hasMetadata = false;
  // Version 4: the metadata with owners and the fields above. An index
  // that has grown is written as version 4 whatever this says (and read
  // back with it set).
  bool hasOwners = false;
  WalkEntries entries;
  // Version 4: the additions in order (empty: an index of an earlier
  // version), and whether segment 0 is the single-stream archive the first
  // addition turned into this container. A create lists itself as the one
  // addition when it stores a file as a reference.
  std::vector<IndexAddition> additions;
  bool wholeFirstSegment = false;
  bool operator==(const SegmentIndex& o) const {
    return level == o.level && segmentSize == o.segmentSize && segments == o.segments && files == o.files &&
           hasMetadata == o.hasMetadata && hasOwners == o.hasOwners && entries == o.entries &&
           additions == o.additions && wholeFirstSegment == o.wholeFirstSegment;
  }
  // Version 4 is written when the index lists its additions: the archive
  // has grown, or a create stored a file as a reference.
  bool version4() const { return !additions.empty() || wholeFirstSegment; }
  // Whether the archive has grown by an addition (a single addition
  // whose first segment is not a whole archive is the create alone).
  bool grown() const { return additions.size() > 1 || wholeFirstSegment; }
  // The number of additions: 1 for an archive that has not grown.
  uint32_t additionCount() const { return additions.empty() ? 1 : static_cast<uint32_t>(additions.size()); }
};

// The file whose pieces hold file f's bytes: f itself, or the stored file
// its same-as leads to (through earlier references).
uint32_t storedCopyOf(const SegmentIndex& index, uint32_t f);

// Lists the index's segments, folders and links as its one addition, the
// create, ending where the index after its last segment ends: how a create
// that stores a file as a reference writes version 4.
void listAsCreate(SegmentIndex& index);

// The index's bytes with its footer, as they follow the last segment.
std::string serializeIndex(const SegmentIndex& index);
// The same, without the footer, and the footer of those bytes: an addition
// makes the index durable before the footer that makes it the archive's.
std::string serializeIndexBody(const SegmentIndex& index);
std::string indexFooterOf(const std::string& body);

// True when the bytes begin with the container's first line.
bool isContainer(const uint8_t* data, size_t size);

// The index of a container of containerSize bytes, from its last tailSize
// bytes (at least the index and its footer; the whole container will do).
// Checks the footer, the checksum and every field: the segments lie one
// after the other from the first line to the index, each file's pieces
// cover it exactly once in order, in segments that rise, every segment
// holds a piece and less than 2^31 bytes of them, is longer than the
// smallest frame, and no sum overflows; in version 4, a file stored as the
// same bytes as another names an earlier file of its size and content
// checksum (not zero) and has no pieces, the additions follow each other and
// every file's pieces lie in its own addition's segments.
// False with the reason in *why (a static string) on any fault.
bool parseIndex(const uint8_t* tail, size_t tailSize, uint64_t containerSize, SegmentIndex* index,
                const char** why);

// How many bytes from the end a reader must read to hold the index, from
// the footer (the container's last kIndexFooterSize bytes); 0 when the
// footer is not one (no magic, or an index that cannot fit the container).
uint64_t indexTailSize(const uint8_t* footer, uint64_t containerSize);

}  // namespace lumex
