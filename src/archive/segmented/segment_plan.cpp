/*
 * Cuts files into segments and turns a finished plan into an index. planSegments walks the files
 * in order, filling the last segment of its list, and asks cutLength for a cut point only when a
 * file outgrows the room left. indexOfPlan needs the lengths of the written segments, so it runs
 * after them, and regroups the plan's pieces by file. No state is kept between calls.
 */
#include "archive/segmented/segment_plan.h"

#include <algorithm>

namespace lumex {

namespace {

// The length of the piece of file `file` from `offset` that ends a segment
// with `room` bytes left: after the last LF within the window's last bytes
// of the room, else the whole room. The window is read backwards in blocks,
// so a cut near a line end reads one block, whatever the segment size.
uint64_t cutLength(uint32_t file, uint64_t offset, uint64_t room, uint64_t window,
                   const PlanReader& read) {
  // Keeps room - window from wrapping below zero.
  window = std::min(window, room);
  constexpr uint64_t kBlock = 65536;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(window, kBlock)));
  uint64_t end = room;  // relative to offset; the window is [room - window, room)
  while (end > room - window) {
    const uint64_t start = end - std::min(kBlock, end - (room - window));
    const size_t n = static_cast<size_t>(end - start);
    // After a short read only the bytes that arrived are searched, then the block before.
    const size_t got = std::min(read(file, offset + start, n, bytes.data()), n);
    for (size_t i = got; i > 0; i--) {
      if (bytes[i - 1] == '\n') return start + i;
    }
    end = start;
  }
  // The caller passes no room of 0, so each cut takes at least one byte and planSegments advances.
  return room;
}

}  // namespace

std::vector<Segment> planSegments(const std::vector<PlanFile>& files, uint64_t segmentSize,
                                  const PlanReader& read) {
  const uint64_t size = std::clamp<uint64_t>(segmentSize, 1, kMaxSegmentSize);
  const uint64_t window = size / 8;
  std::vector<Segment> segments(1);
  for (uint32_t i = 0; i < files.size(); i++) {
    const uint64_t fileSize = files[i].size;
    if (fileSize == 0) {
      segments.back().pieces.push_back({i, 0, 0});
      continue;
    }
    uint64_t offset = 0;
    while (offset < fileSize) {
      Segment* current = &segments.back();
      // Opened only when more bytes come, so a plan that ends on a full segment gets no empty one
      // after it.
      if (current->bytes == size) {
        segments.emplace_back();
        current = &segments.back();
      }
      const uint64_t room = size - current->bytes;
      const uint64_t rest = fileSize - offset;
      uint64_t length = rest;
      if (rest > room) {
        // With size 80 and window 10, a segment holding 70 bytes ends here when a file of 20
        // comes; one holding 69 takes a cut piece. The retry finds an empty segment, so it cannot
        // loop.
        if (offset == 0 && current->bytes > 0 && current->bytes >= size - window) {
          segments.emplace_back();  // end this one at the file boundary
          continue;
        }
        length = cutLength(i, offset, room, window, read);
      }
      current->pieces.push_back({i, offset, length});
      current->bytes += length;
      offset += length;
      // A cut at an LF can leave room in this segment; the rest of the file must still start a new
      // one.
      if (offset < fileSize) segments.emplace_back();
    }
  }
  return segments;
}

bool parseSizeWithSuffix(const std::string& text, uint64_t* size) {
  if (text.empty()) return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (i == 0) return false;
  int shift = 0;
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return false;
    }
  } else if (i != text.size()) {
    return false;
  }
  if (shift && value > (UINT64_MAX >> shift)) return false;
  *size = value << shift;
  return true;
}

SegmentIndex indexOfPlan(int level, uint64_t segmentSize, const std::vector<PlanFile>& files,
                         const std::vector<Segment>& plan, const std::vector<uint64_t>& segmentLengths,
                         const std::vector<uint64_t>& wholeChecksums) {
  SegmentIndex index;
  index.level = level;
  index.segmentSize = segmentSize;
  uint64_t offset = kContainerFirstLineSize;
  for (size_t k = 0; k < plan.size(); k++) {
    const uint64_t length = k < segmentLengths.size() ? segmentLengths[k] : 0;
    index.segments.push_back({offset, length});
    offset += length;
  }
  index.files.resize(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    index.files[i].name = files[i].name;
    index.files[i].size = files[i].size;
    if (i < wholeChecksums.size()) index.files[i].checksum = wholeChecksums[i];
  }
  for (size_t k = 0; k < plan.size(); k++) {
    for (const Piece& p : plan[k].pieces) {
      // Segments are visited in plan order, so the pieces of a file cut by planSegments are
      // appended by rising offset.
      if (p.file < index.files.size()) {
        index.files[p.file].pieces.push_back({static_cast<uint32_t>(k), p.offset, p.length});
      }
    }
  }
  return index;
}

}  // namespace lumex
