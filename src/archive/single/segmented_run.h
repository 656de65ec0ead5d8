// The single-stream run's side of segmented archives: the create that
// writes segments instead of the single stream once the writer chose it,
// and the reading of a segmented archive. The segments themselves are
// single-stream archives made and read in memory
// (archive/segmented/single_stream_codec.h) from one model primed for the
// run; the messages and file lines are the single-stream run's.
#pragma once

#include <vector>

#include "archive/files/names_to_store.h"
#include "archive/segmented/segmented_settings.h"
#include "archive/single/run_outcome.h"
#include "lumex.h"

namespace lumex {

class SegmentedRun {
 public:
  SegmentedRun(const ArchiveOptions& options, RunOutcome& outcome);

  // Creates the segmented archive of the files in header order, with the
  // folders and links of the walk; the exit status (1 as well when a name
  // was left out before).
  int create(const std::vector<NameToStore>& inOrder, const SegmentedSettings& settings, const WalkEntries& walked,
             bool leftOut);
  // Lists, tests or extracts the segmented archive of the options; the
  // exit status.
  int read();

 private:
  const ArchiveOptions& options_;
  RunOutcome& outcome_;
};

}  // namespace lumex
