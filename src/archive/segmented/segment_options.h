// The options of a segmented run as the run takes them from its options,
// and the choice between the segmented and the single-stream layout.
#pragma once

#include <cstdint>

#include "lumex.h"

namespace lumex {

struct SegmentOptions {
  bool threadsGiven = false;  // -T in any form
  unsigned threads = 0;       // 0: one per core
  uint64_t segmentSize = kDefaultSegmentSize;
  uint64_t memory = 0;  // 0: MemAvailable decides
};

// True when a create run writes the segmented layout: -T was given with a
// count other than 1 and the input does not fit one segment. Otherwise the
// run writes the single-stream archive, byte for byte as without -T. The
// answer never depends on the machine (-T0 means segments on every one).
bool writesSegments(const SegmentOptions& options, uint64_t totalBytes);

}  // namespace lumex
