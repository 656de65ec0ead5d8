// The plan of a segmented archive: the files, in header order, cut into
// segments of about a given size, each segment a list of pieces (a file's
// bytes from an offset, for a length) that becomes one single-stream
// archive of its own.
//
// The plan depends only on the files (their sizes and the bytes near the
// cut points) and the segment size: never on the number of threads, the
// machine or timing, so every run over the same input writes the same
// archive.
//
// The rule, for a segment being filled (S the segment size, W = S / 8 the
// search window):
//   - a file that fits the room left goes in whole;
//   - otherwise, when the segment already holds at least S - W bytes, it
//     ends at the file boundary and the file starts the next segment
//     (small files are not cut for the sake of the last few bytes);
//   - otherwise the file is cut inside: after the last LF among its bytes
//     that fall at segment positions [S - W, S), or at S where there is
//     none; the rest of the file goes on in the next segment.
// So every segment but the last holds between S - W and S bytes, and a file
// is cut only where the segment it starts in still had more than W of room.
// An input of at most S bytes is one segment holding every file whole.
#pragma once

#include "archive/format/segment_index.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/limits.h"

namespace lumex {


struct PlanFile {
  std::string name;  // the stored name
  uint64_t size = 0;
};

struct Piece {
  uint32_t file = 0;    // index into the files of the plan
  uint64_t offset = 0;  // of the piece's first byte in the file
  uint64_t length = 0;
  bool operator==(const Piece& o) const {
    return file == o.file && offset == o.offset && length == o.length;
  }
};

struct Segment {
  std::vector<Piece> pieces;  // in header order
  uint64_t bytes = 0;         // the pieces' lengths summed
};

// Reads up to n bytes of file `file` from `offset` into out and returns how
// many it read (fewer at the file's end or on a read error: the cut then
// falls as if the missing bytes held no LF).
using PlanReader = std::function<size_t(uint32_t file, uint64_t offset, size_t n, uint8_t* out)>;

// The segments of the files for a segment size of 1..kMaxSegmentSize (a
// size outside that range is clamped to it). Never empty: no files give one
// segment without pieces. A file of size 0 is one piece of length 0.
std::vector<Segment> planSegments(const std::vector<PlanFile>& files, uint64_t segmentSize,
                                  const PlanReader& read);

// Parses a size such as 64M, 512K, 1G or 1000000 (K, M, G: powers of 1024,
// either case). False on anything else or on overflow.
bool parseSizeWithSuffix(const std::string& text, uint64_t* size);

// The index of a plan once its segments are written: segmentLengths[k] is
// the length of segment k, its frame and archive (written one after the
// other after the first line), wholeChecksums[i] the checksum of file i (used only for a
// file of several pieces).
SegmentIndex indexOfPlan(int level, uint64_t segmentSize, const std::vector<PlanFile>& files,
                         const std::vector<Segment>& plan, const std::vector<uint64_t>& segmentLengths,
                         const std::vector<uint64_t>& wholeChecksums);

}  // namespace lumex
