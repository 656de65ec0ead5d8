// The container of a segmented archive: a first line that readers of the
// single-stream archive refuse, the segments (each a complete single-stream
// archive) one after the other, then the index and a fixed footer. The
// index lives at the end so that a writer can append each segment as it
// is done, in plan order, without a temporary copy of the whole archive;
// a reader reads the footer first and seeks to the index.
//
// docs/FORMAT.md ("Segmented archives") describes every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/segment_plan.h"

namespace lumex {

// The container's first line. A reader of single-stream archives takes
// only a first line beginning "lumex -", so it refuses this one.
constexpr char kContainerFirstLine[] = "lumex segments 1\r\n";
constexpr size_t kContainerFirstLineSize = sizeof(kContainerFirstLine) - 1;
constexpr uint8_t kIndexVersion = 1;
// The footer: the index's length (8), the checksum of the index followed
// by those 8 bytes (8), the magic (8).
constexpr size_t kIndexFooterSize = 24;
constexpr char kIndexMagic[] = "lumexseg";

struct IndexSegment {
  uint64_t offset = 0;  // in the container, of the segment's first byte
  uint64_t length = 0;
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
  bool operator==(const IndexFile& o) const {
    return name == o.name && size == o.size && pieces == o.pieces &&
           (pieces.size() < 2 || checksum == o.checksum);
  }
};

struct SegmentIndex {
  int level = 4;
  uint64_t segmentSize = 0;
  std::vector<IndexSegment> segments;
  std::vector<IndexFile> files;
  bool operator==(const SegmentIndex& o) const {
    return level == o.level && segmentSize == o.segmentSize && segments == o.segments && files == o.files;
  }
};

// The index of a plan once its segments are written: segmentLengths[k] is
// the length of segment k's archive (written one after the other after the
// first line), wholeChecksums[i] the checksum of file i (used only for a
// file of several pieces).
SegmentIndex indexOfPlan(int level, uint64_t segmentSize, const std::vector<PlanFile>& files,
                         const std::vector<Segment>& plan, const std::vector<uint64_t>& segmentLengths,
                         const std::vector<uint64_t>& wholeChecksums);

// The index's bytes with its footer, as they follow the last segment.
std::string serializeIndex(const SegmentIndex& index);

// True when the bytes begin with the container's first line.
bool isContainer(const uint8_t* data, size_t size);

// The index of a container of containerSize bytes, from its last tailSize
// bytes (at least the index and its footer; the whole container will do).
// Checks the footer, the checksum and every field: the segments lie one
// after the other from the first line to the index, each file's pieces
// cover it exactly once in order, in segments that rise, every segment
// holds a piece and less than 2^31 bytes of them, and no sum overflows.
// False with the reason in *why (a static string) on any fault.
bool parseIndex(const uint8_t* tail, size_t tailSize, uint64_t containerSize, SegmentIndex* index,
                const char** why);

// How many bytes from the end a reader must read to hold the index, from
// the footer (the container's last kIndexFooterSize bytes); 0 when the
// footer is not one (no magic, or an index that cannot fit the container).
uint64_t indexTailSize(const uint8_t* footer, uint64_t containerSize);

}  // namespace lumex
