// The thread, segment and memory settings of a run, resolved once from the
// run's ArchiveOptions (where a setting not given is empty) into values
// the segmented run, the thread budget and the pool read; and the choice
// between the segmented and the single-stream layout.
#pragma once

#include <cstdint>
#include <cstdio>

#include "archive/files/name_patterns.h"
#include "archive/format/segment_index.h"
#include "lumex.h"

namespace lumex {

struct SegmentedSettings {
  int level = 4;
  // A create writes segments (when the files do not fit one): threads were
  // given, and not 1.
  bool segmentsAsked = false;
  uint64_t segmentSize = kDefaultSegmentSize;  // 1 to kMaxSegmentSize
  unsigned threads = 0;  // as asked: 0 one per core
  uint64_t memory = 0;   // the memory the threads may take; 0: MemAvailable
  // The largest segment (tests lower it to reach the large-input paths
  // with small files).
  uint64_t segmentCeiling = kMaxSegmentSize;
  // Reading (kExtract): write the files' bytes to this stream in plan order
  // instead of extracting them, each once it is verified; after a file that
  // fails nothing more is written. Null: extract to files.
  FILE* output = nullptr;
  // Reading (kExtract): replace an existing file that differs, once the
  // stored one is verified; an identical one is left alone.
  bool force = false;
  // Reading: the members to take (null: every one). Only the segments that
  // hold a piece of a chosen file are read and decoded.
  MemberChoice* choice = nullptr;
  // Reading a grown archive: the archive as it was after this addition
  // (1: the create; 0: the last).
  uint32_t at = 0;
};

// The settings of a run of these options at this level: every setting not
// given takes its default here, and nowhere else.
SegmentedSettings settingsOf(const ArchiveOptions& options, int level);

// True when a create run writes the segmented layout: threads were asked
// for with a count other than 1 and the input does not fit one segment.
// Otherwise the run writes the single-stream archive, byte for byte as
// without threads. The answer never depends on the machine (0 threads
// means segments on every one).
bool writesSegments(const SegmentedSettings& settings, uint64_t totalBytes);

}  // namespace lumex
