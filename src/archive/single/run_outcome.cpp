/*
 * Wraps the stages of one run so that their exit status or exception ends as a RunReport. While
 * they work, the stages add file sizes and archive bytes here, and run() completes the report from
 * them afterwards. The failed() flag is not consulted by run(), so the stages have to turn it into
 * a nonzero status themselves.
 */
#include "archive/single/run_outcome.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "archive/report/run_failure.h"
#include "archive/report/run_statistics.h"
#include "archive/segmented/worker_pool.h"
#include "common/run_messages.h"

namespace lumex {

RunOutcome::RunOutcome(RunObserver* observer)
    : reporter_(observer), started_(std::chrono::steady_clock::now()) {}

RunReport RunOutcome::run(const std::vector<DataPlace>& places, const std::function<int()>& stages,
                          const std::function<void()>& release) {
  RunMessageScope messages(&reporter_);
  DataPlacesScope data(places);
  RunReport& report = reporter_.report();
  report.status = RunStatus::kFailed;
  // The std::exception handler has to stay last: it would also take bad_alloc, which then would
  // lose its release() and its own status.
  try {
    report.status = stages() == 0 ? RunStatus::kOk : RunStatus::kFailed;
  } catch (const RunFailure&) {
    report.status = RunStatus::kFailed;
  } catch (const std::bad_alloc&) {
    // What was allocated is given back on the way out; the message needs
    // little memory.
    release();
    errorCoded(codeOf(ErrorCode::kOutOfMemory), "Out of memory\n");
    report.status = RunStatus::kOutOfMemory;
  } catch (const ThreadStartFailure& e) {
    errorCoded(codeOf(ErrorCode::kThreadStart), "A thread could not be started: %s\n",
               e.code().message().c_str());
    report.status = RunStatus::kFailed;
  } catch (const std::exception& e) {
    error("The run failed: %s\n", e.what());
    report.status = RunStatus::kFailed;
  }
  report.fileBytes = fileBytes_;
  if (report.status != RunStatus::kOk) {
    // A failed report carries an error code in each case: the first fault reported, or kOther when
    // none was.
    report.error = reporter_.firstFault() != ErrorCode::kNone ? reporter_.firstFault() : ErrorCode::kOther;
  }
  // Moves the report out of the reporter, so an outcome serves for one run.
  return std::move(report);
}

void RunOutcome::startFile(const HeaderEntry& entry, bool counted) {
  if (counted) fileBytes_ += entry.size;
  reporter_.fileStarted(entry.name, entry.size);
}

void RunOutcome::printStatistics(int64_t from, int64_t to, int64_t archiveSize, uint64_t peakMemory) {
  setArchiveBytes(archiveSize);
  reporter_.runFinished(runTotals(from, to, archiveSize, fileBytes_, peakMemory, started_));
}

}  // namespace lumex
