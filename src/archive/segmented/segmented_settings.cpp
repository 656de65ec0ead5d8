/*
 * Resolves unset options to defaults, then picks the layout from the threads asked and the input's
 * size.
 */
#include "archive/segmented/segmented_settings.h"

#include <algorithm>

namespace lumex {

SegmentedSettings settingsOf(const ArchiveOptions& options, int level) {
  SegmentedSettings s;
  s.level = level;
  // Kept apart from threads, which ends up 0 both when unset and when 0 is given.
  s.segmentsAsked = options.threads.has_value() && *options.threads != 1;
  s.threads = options.threads.value_or(0);
  // A given 0 becomes 1.
  s.segmentSize = std::clamp<uint64_t>(options.segmentSize.value_or(kDefaultSegmentSize), 1, kMaxSegmentSize);
  s.memory = options.memoryLimit.value_or(0);
  s.output = options.output;
  s.force = options.force;
  s.at = options.at;
  return s;
}

bool writesSegments(const SegmentedSettings& settings, uint64_t totalBytes) {
  // Input of exactly segmentSize bytes still fits one segment.
  return settings.segmentsAsked && totalBytes > settings.segmentSize;
}

}  // namespace lumex
