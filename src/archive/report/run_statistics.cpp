/*
 * Gathers a run's totals and takes the end time itself, so it is to be called once the work is
 * done; time counts in whole milliseconds, and a shorter run gives 0 seconds.
 */
#include "archive/report/run_statistics.h"

namespace lumex {

RunTotals runTotals(int64_t from, int64_t to, int64_t archiveSize, int64_t fileBytes, uint64_t peakBytes,
                    std::chrono::steady_clock::time_point started) {
  RunTotals totals;
  totals.from = from;
  totals.to = to;
  totals.archiveBytes = archiveSize;
  totals.fileBytes = fileBytes;
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  totals.seconds = static_cast<double>(elapsed) * 0.001;
  totals.memoryBytes = peakBytes;
  return totals;
}

}  // namespace lumex
