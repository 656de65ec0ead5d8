#include "archive/report/run_statistics.h"

#include <cstdio>

#include "common/run_messages.h"

namespace lumex {

void printStatistics(int64_t from, int64_t to, int64_t archiveSize, int64_t fileBytes, uint64_t peakBytes,
                     std::chrono::steady_clock::time_point started) {
  note("%ld -> %ld", static_cast<long>(from), static_cast<long>(to));
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (archiveSize > 0 && fileBytes > 0 && elapsed > 0) {
    note(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %d Kb", static_cast<double>(archiveSize) * 8 / fileBytes,
         static_cast<double>(elapsed) * 0.001, static_cast<double>(fileBytes) / static_cast<double>(elapsed),
         static_cast<int>(peakBytes / 1024));
  }
  note("\n");
}

}  // namespace lumex
