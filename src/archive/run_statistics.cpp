// The statistics line at the end of a run.
#include "archive/archive_run.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "coding/run_messages.h"

namespace lumex {

// The statistics line, for a run that made its archive (from the files'
// bytes to the archive's) or read its coded data to the end (the other way;
// not for one that found it cut or damaged).
void RunContext::printStatistics(int64_t from, int64_t to, int64_t archiveSize) {
  reporter_.report().archiveBytes = archiveSize;
  note("%ld -> %ld", static_cast<long>(from), static_cast<long>(to));
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - startTime_)
                              .count();
  if (archiveSize > 0 && sizeTotal_ > 0 && elapsed > 0) {
    note(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %d Kb",
                static_cast<double>(archiveSize) * 8 / sizeTotal_, static_cast<double>(elapsed) * 0.001,
                static_cast<double>(sizeTotal_) / static_cast<double>(elapsed),
                static_cast<int>(model_->memory().peak / 1024));
  }
  note("\n");
}

}  // namespace lumex
