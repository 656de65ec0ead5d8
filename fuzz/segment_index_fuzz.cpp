// Fuzz target for the index of a segmented archive (parseIndex and the
// footer it starts from) and for the frame before each segment
// (parseFrame), on arbitrary bytes.
//
// Input: one mode byte, then the bytes of a whole container (mode bit 1
// clear) or of a frame and what follows it (bit 1 set). Mode bit 0 set: the
// checksum (the footer's, or the frame's over its first bytes) is first
// made right for the bytes, so the fuzzer reaches the field checks behind
// it; clear: the bytes are parsed as they are. A frame that parses must be
// written back byte for byte as the bytes' start. An index that parses must:
//   - be written back byte for byte as the container's tail;
//   - place its segments one after the other from the first line to the
//     index, each inside the container;
//   - cover each file with its pieces once, in order, in rising segments,
//     no segment holding more than the segment size, or (version 4) name an
//     earlier file of its size and content checksum and have no pieces.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/format/checksum.h"
#include "archive/format/segment_index.h"
#include "fuzz_support.h"

using namespace lumex;

namespace {

void put64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

void checkIndex(const SegmentIndex& index, const std::vector<uint8_t>& bytes) {
  const std::string written = serializeIndex(index);
  FUZZ_CHECK(written.size() <= bytes.size());
  FUZZ_CHECK(std::memcmp(written.data(), bytes.data() + bytes.size() - written.size(), written.size()) == 0);
  const uint64_t indexOffset = bytes.size() - written.size();
  uint64_t end = kContainerFirstLineSize;
  for (const IndexSegment& s : index.segments) {
    FUZZ_CHECK(s.offset == end && s.length > kMinFrameSize && s.offset + s.length <= indexOffset);
    end = s.offset + s.length;
  }
  FUZZ_CHECK(end == indexOffset);
  FUZZ_CHECK(index.level >= 0 && index.level <= 9);
  std::vector<uint64_t> filled(index.segments.size(), 0);
  uint32_t last = 0;
  for (const IndexFile& f : index.files) {
    uint64_t covered = 0;
    for (size_t j = 0; j < f.pieces.size(); j++) {
      const IndexPiece& p = f.pieces[j];
      FUZZ_CHECK(p.segment < index.segments.size() && p.segment >= last);
      FUZZ_CHECK(j == 0 || p.segment > last);
      last = p.segment;
      FUZZ_CHECK(p.offset == covered);
      covered += p.length;
      filled[p.segment] += p.length;
      FUZZ_CHECK(filled[p.segment] <= index.segmentSize && index.segmentSize <= kMaxSegmentSize);
    }
    if (f.sameAs != 0) {
      // A file stored as the bytes of an earlier one of its size and
      // checksum, without pieces.
      const size_t i = static_cast<size_t>(&f - index.files.data());
      FUZZ_CHECK(index.hasOwners && f.pieces.empty() && f.sameAs - 1 < i);
      FUZZ_CHECK(index.files[f.sameAs - 1].size == f.size && index.files[f.sameAs - 1].content == f.content);
    } else if (f.metadata.hardLinkOf != 0) {
      // A hard link of an earlier file of its size, without pieces.
      FUZZ_CHECK(index.hasOwners && f.pieces.empty() && index.files[f.metadata.hardLinkOf - 1].size == f.size);
    } else {
      FUZZ_CHECK(covered == f.size && !f.pieces.empty());
    }
  }
}

// The size of the frame the bytes would begin with, from its flags and
// name lengths; 0 where the bytes do not hold that much.
size_t frameSizeOf(const std::vector<uint8_t>& bytes) {
  size_t at = kFrameFixedSize;
  if (bytes.size() < at) return 0;
  const uint8_t flags = bytes[kFrameFixedSize - 1];
  for (int bit = 0; bit < 2; bit++) {
    if (!(flags >> bit & 1)) continue;
    if (bytes.size() < at + 2) return 0;
    at += 2 + (size_t{bytes[at]} << 8 | bytes[at + 1]);
  }
  return bytes.size() >= at + 8 ? at + 8 : 0;
}

void fuzzFrame(std::vector<uint8_t>& bytes, bool fixChecksum) {
  if (fixChecksum) {
    if (const size_t n = frameSizeOf(bytes)) put64(bytes.data() + n - 8, checksumOf(bytes.data(), n - 8));
  }
  SegmentFrame frame;
  const char* why = nullptr;
  const size_t used = parseFrame(bytes.data(), bytes.size(), &frame, &why);
  if (used == 0) {
    FUZZ_CHECK(why != nullptr && *why != '\0');
    return;
  }
  const std::string written = serializeFrame(frame);
  FUZZ_CHECK(written.size() == used && used <= kMaxFrameSize);
  FUZZ_CHECK(std::memcmp(written.data(), bytes.data(), used) == 0);
  FUZZ_CHECK(frame.length > 0 && frame.length <= kMaxSegmentArchive && frame.pieces > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fixChecksum = data[0] & 1;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 2) {
    fuzzFrame(bytes, fixChecksum);
    return 0;
  }
  if (fixChecksum && bytes.size() >= kIndexFooterSize) {
    uint8_t* footer = bytes.data() + bytes.size() - kIndexFooterSize;
    const uint64_t need = indexTailSize(footer, bytes.size());
    if (need != 0) {
      const uint8_t* record = footer - (need - kIndexFooterSize);
      put64(footer + 8, checksumOf(record, static_cast<size_t>(need - kIndexFooterSize) + 8));
    }
  }
  SegmentIndex index;
  const char* why = nullptr;
  if (parseIndex(bytes.data(), bytes.size(), bytes.size(), &index, &why)) {
    checkIndex(index, bytes);
    // Only the tail the footer names is needed.
    const uint64_t need = indexTailSize(bytes.data() + bytes.size() - kIndexFooterSize, bytes.size());
    SegmentIndex again;
    FUZZ_CHECK(parseIndex(bytes.data() + bytes.size() - need, static_cast<size_t>(need), bytes.size(), &again,
                          &why));
    FUZZ_CHECK(again == index);
  } else {
    FUZZ_CHECK(why != nullptr && *why != '\0');
  }
  return 0;
}
