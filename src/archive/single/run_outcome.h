// What a single-stream run tells: the observer's reporter and the report
// it fills, the stored files' bytes in total, whether a file failed, and
// the statistics line at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "archive/format/archive_header.h"
#include "archive/report/run_observer.h"
#include "common/data_directories.h"
#include "lumex.h"

namespace lumex {

class RunOutcome {
 public:
  explicit RunOutcome(RunObserver* observer);
  RunOutcome(const RunOutcome&) = delete;
  RunOutcome& operator=(const RunOutcome&) = delete;

  // Does the run's stages (their exit status) with the run's messages going
  // to the observer and the data looked for in places; every failure,
  // thrown or returned, ends as the report's status (after release() gave
  // back what it can when memory ran out).
  RunReport run(const std::vector<DataPlace>& places, const std::function<int()>& stages,
                const std::function<void()>& release);

  RunReporter& reporter() { return reporter_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

  // A stored file of the header is taken up: the observer's fileStarted. Counted in the total unless it is only
  // reported (a file whose data is missing).
  void startFile(const HeaderEntry& entry, bool counted = true);
  // The total of a run that counted its files another way (segments).
  void setFileBytes(int64_t total) { fileBytes_ = total; }
  int64_t fileBytes() const { return fileBytes_; }
  void setArchiveBytes(int64_t size) { reporter_.report().archiveBytes = size; }

  // A file was left out, skipped, refused, differed or failed: the run
  // goes on and fails at its end.
  void fileFailed() { failed_ = true; }
  bool failed() const { return failed_; }

  // The totals of the statistics line "from -> to ..." of a run over an
  // archive of archiveSize bytes whose model peaked at peakMemory bytes, to
  // the observer.
  void printStatistics(int64_t from, int64_t to, int64_t archiveSize, uint64_t peakMemory);

 private:
  RunReporter reporter_;
  std::chrono::steady_clock::time_point started_;
  int64_t fileBytes_ = 0;  // a segmented run's passes 2 GiB
  bool failed_ = false;
};

}  // namespace lumex
