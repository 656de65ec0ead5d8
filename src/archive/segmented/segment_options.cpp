/*
 * Picks the layout by comparing the input with the segment size, clamped as planSegments clamps
 * it.
 */
#include "archive/segmented/segment_options.h"

#include <algorithm>

#include "archive/segmented/segment_plan.h"

namespace lumex {

bool writesSegments(const SegmentOptions& options, uint64_t totalBytes) {
  if (!options.threadsGiven || options.threads == 1) return false;
  return totalBytes > std::clamp<uint64_t>(options.segmentSize, 1, kMaxSegmentSize);
}

}  // namespace lumex
