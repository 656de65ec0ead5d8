// The entry point of the library's runs: the run behind an Archiver (and
// behind the in-memory runs) decides whether it creates or reads the
// archive, then runs the writer or the reader.
#pragma once

#include "archive/single/run_context.h"
#include "lumex.h"

namespace lumex {

// The run behind an Archiver: decides whether it creates or reads the
// archive, then runs the writer or the reader.
class ArchiveRun {
 public:
  explicit ArchiveRun(ArchiveOptions options, MemoryRun memory = MemoryRun());
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

  // Does the run, once (a second call reports kFailed and does nothing).
  RunReport run();

 private:
  bool creates() const;

  ArchiveOptions options_;
  MemoryRun memory_;
  bool done_ = false;
};

}  // namespace lumex
