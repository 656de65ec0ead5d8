/*
 * Creates, reads and extends segmented archives by joining the run's options and outcome to the
 * segment functions. Each path first settles the level, then primes one model for it, builds a
 * codec on that model and passes both the codec and a set of event callbacks to createSegmented,
 * readSegmented or appendSegmented. The sizes that come back go into the RunOutcome and the
 * statistics line. A path that fails before its segment function is called returns 1 and leaves
 * those totals unset.
 */
#include "archive/single/segmented_run.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/segment_index.h"
#include "archive/segmented/segmented_settings.h"
#include "archive/report/run_progress.h"
#include "archive/report/run_statistics.h"
#include "archive/segmented/archive_addition.h"
#include "archive/segmented/segmented_archive.h"
#include "archive/priming/model_priming.h"
#include "archive/priming/training_file.h"
#include "archive/segmented/single_stream_codec.h"
#include "archive/single/archive_writer.h"
#include "archive/single/run_context.h"
#include "common/run_messages.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

// The run's messages and per-file lines, as the single-stream run gives
// them: "size TAB name: result" on standard output, faults on the error
// stream.
SegmentedEvents eventsOf(RunReporter& reporter, RunProgress& progress) {
  // The callbacks hold reporter and progress by reference, so both have to outlive the segment
  // call; the callers keep progress in a local declared before it.
  SegmentedEvents events;
  events.progress = &progress;
  // Shared, so that copies of the tick callback keep one common time of the last report. It starts
  // at the clock's epoch.
  auto last = std::make_shared<RunProgress::Clock::time_point>();
  events.tick = [&reporter, &progress, last] {
    const RunProgress::Clock::time_point now = RunProgress::Clock::now();
    // Limits progress to about four reports a second: after a report at 1000 ms, a tick at 1100 ms
    // is dropped and one at 1260 ms is reported.
    if (now - *last < std::chrono::milliseconds(250)) return;
    *last = now;
    const RunProgress::Snapshot s = progress.snapshot(now);
    reporter.runProgress(static_cast<int64_t>(s.done), static_cast<int64_t>(s.total));
  };
  events.message = [](const std::string& line, ErrorCode code) {
    message(MessageLevel::kWarning, code == ErrorCode::kNone ? kNoFaultCode : codeOf(code), line + "\n");
  };
  events.fileResult = [&reporter](const std::string& name, uint64_t size, const FileReport& file) {
    // Start and finish are reported together, because the result arrives here only once the file
    // is done.
    reporter.fileStarted(name, static_cast<int64_t>(size));
    reporter.fileFinished(file);
  };
  return events;
}

// The totals line of a segmented run, as a single-stream run gives it; the
// memory is the process's peak, the threads' models together.
void printSegmentedStatistics(RunReporter& reporter, uint64_t from, uint64_t to, uint64_t archiveBytes,
                              uint64_t fileBytes, std::chrono::steady_clock::time_point started) {
  struct rusage usage = {};
  // ru_maxrss is taken as KiB, as Linux gives it: 2048 becomes 2097152 bytes. If getrusage fails
  // the peak is given as 0.
  const uint64_t peak = getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<uint64_t>(usage.ru_maxrss) * 1024 : 0;
  reporter.runFinished(runTotals(static_cast<int64_t>(from), static_cast<int64_t>(to),
                                 static_cast<int64_t>(archiveBytes), static_cast<int64_t>(fileBytes), peak, started));
}

}  // namespace

SegmentedRun::SegmentedRun(const ArchiveOptions& options, RunOutcome& outcome)
    : options_(options), outcome_(outcome) {}

int SegmentedRun::create(const std::vector<NameToStore>& inOrder, const SegmentedSettings& settings,
                         const WalkEntries& walked, bool leftOut) {
  RunReport report;
  std::shared_ptr<const PrimedModel> model = primedModelOf(options_.level, options_, &report);
  if (!model) return 1;
  SingleStreamCodec codec(model, {dictionaryDirectoryOf(options_), dataPlacesOf(options_)});
  RunProgress progress;
  const SegmentedReport done =
      createSegmented(options_.archive, inOrder, settings, codec,
                      eventsOf(outcome_.reporter(), progress), &walked);
  // Set before the status is looked at, so the report of a failed create has its totals too.
  outcome_.setFileBytes(static_cast<int64_t>(done.inputBytes));
  outcome_.setArchiveBytes(static_cast<int64_t>(done.archiveBytes));
  if (done.status == 0) {
    note("%zu segments on %u threads\n", done.segments, done.threads);
    printSegmentedStatistics(outcome_.reporter(), done.inputBytes, done.archiveBytes, done.archiveBytes,
                             done.inputBytes, outcome_.started());
  }
  // A name left out earlier makes the exit status 1 even when the archive was written in full and
  // its statistics were printed.
  return done.status != 0 || leftOut ? 1 : 0;
}

int SegmentedRun::read() {
  MemberChoice choice(options_.names);
  const std::string shown = printableName(options_.archive);
  SegmentIndex index;
  std::string why, unfinished;
  // The notice in unfinished is separate from the result: it is given as a warning whether or not
  // the index could be read.
  const bool indexed = readSegmentIndex(options_.archive, index, why, options_.at, &unfinished);
  if (!unfinished.empty()) warning("%s\n", unfinished.c_str());
  // Recognised by the text "--at=" in the message, so that wording must be kept in step with this
  // test. Without the early return, a test or an extraction would go on to the search by frames
  // below.
  if (!indexed && options_.at > 0 && why.find("--at=") != std::string::npos) {
    error("%s\n", why.c_str());
    return 1;
  }
  // Listing needs the index and has no fallback by frames. It returns before a model is primed, as
  // it decodes no segment. The names have to be checked after listingLines, which is what gets to
  // use the choice.
  if (options_.mode == ArchiveMode::kList) {
    if (!indexed) {
      error("%s\n", why.c_str());
      return 1;
    }
    for (const std::string& line : listingLines(options_.archive, index, options_.verbose, &choice)) {
      note("%s\n", line.c_str());
    }
    return allNamesMatched(choice, shown.c_str()) ? 0 : 1;
  }
  // Without its index (a cut archive) the segments are read by their
  // frames, at the level they give.
  int level = index.level;
  if (!indexed && !levelOfFirstFrame(options_.archive, level)) {
    error("%s; no segment of it can be found\n", why.c_str());
    return 1;
  }
  // Checked before priming, since the model is made for the level the index gives and the frames
  // have to be coded at that same level.
  if (indexed && !framesAgreeWithIndexLevel(options_.archive, index, why)) {
    error("%s\n", why.c_str());
    return 1;
  }
  RunReport report;
  std::shared_ptr<const PrimedModel> model = primedModelOf(level, options_, &report);
  if (!model) return 1;
  SingleStreamCodec codec(model, {dictionaryDirectoryOf(options_), dataPlacesOf(options_)});
  RunProgress progress;
  const SegmentedMode mode = options_.mode == ArchiveMode::kTest ? SegmentedMode::kTest : SegmentedMode::kExtract;
  SegmentedSettings settings = settingsOf(options_, level);
  // Only a pointer is handed over: choice has to live through readSegmented, and is asked
  // afterwards for the names that matched nothing.
  settings.choice = &choice;
  const SegmentedReport done =
      readSegmented(options_.archive, mode, settings, codec, eventsOf(outcome_.reporter(), progress));
  outcome_.setFileBytes(static_cast<int64_t>(done.inputBytes));
  struct stat st;
  // A failed run still gets its statistics if some bytes were decoded; one that decoded none gets
  // no line. The totals run from archive to files here, the reverse of a create.
  if ((done.status == 0 || done.inputBytes > 0) && stat(options_.archive.c_str(), &st) == 0) {
    const uint64_t archiveBytes = static_cast<uint64_t>(st.st_size);
    outcome_.setArchiveBytes(static_cast<int64_t>(archiveBytes));
    printSegmentedStatistics(outcome_.reporter(), archiveBytes, done.inputBytes, archiveBytes, done.inputBytes,
                             outcome_.started());
  }
  if (mode == SegmentedMode::kExtract && !options_.output && !options_.names.empty()) note("No more files to extract\n");
  // allNamesMatched stands first so that unmatched names are reported even when the segments
  // failed; the other order would skip the call.
  return allNamesMatched(choice, shown.c_str()) && done.status == 0 ? 0 : 1;
}

// The archive read first (what it holds, its level, the training bytes and
// dictionaries its segments were coded with), then the names gathered and
// ordered as a create's, then the new segments coded at the archive's
// level and added.
int ArchiveWriter::addToArchive() {
  AdditionBase base;
  std::string why;
  if (!readAdditionBase(options_.archive, base, why)) {
    error("%s\n", why.c_str());
    return 1;
  }
  if (base.unfinished > 0) {
    note("%s: the last %llu bytes, an addition that did not finish, are cut away\n", archive_.shownName(),
         static_cast<unsigned long long>(base.unfinished));
  }
  const int level = base.index.level;
  // A negative level means none was given. For an archive of level 5, -5 or no level goes on and
  // -7 is refused.
  if (options_.level >= 0 && options_.level != level) {
    error("%s is an archive of level %d; an addition is coded at that level (give -%d or no level)\n", archive_.shownName(),
          level, level);
    return 1;
  }
  // Stored in the options as well, so that what reads them from here on sees the archive's level.
  options_.level = level;
  // The archive itself is left out of the names, as a create leaves out
  // the archive it makes.
  archive_.take(std::fopen(options_.archive.c_str(), "rb"), true);
  if (!archive_.file()) archive_.fail();
  int leftOut = 0;
  const std::vector<NameToStore> names = withoutTrainingFile(gatherNames(leftOut), findTrainingFile());
  // The archive had to be open while the names were gathered; it is closed before appendSegmented
  // works on the same path.
  archive_.close();
  refuseUnextractableNames(names);
  const std::vector<NameToStore> inOrder = orderForHeader(names);

  RunReport report;
  std::shared_ptr<const PrimedModel> model = primedModelOf(level, options_, &report);
  if (!model) return 1;
  // New segments have to start from the same training bytes as the old ones, because read()
  // decodes a whole archive with a single primed model. Level 0 is exempt from the comparison.
  if (level != 0 && model->state().trainingChecksum != base.training) {
    error("%s was made with another training file than the one found; nothing is added\n", archive_.shownName());
    return 1;
  }
  SingleStreamCodec codec(model, {dictionaryDirectoryOf(options_), dataPlacesOf(options_)});
  RunProgress progress;
  const SegmentedReport done = appendSegmented(options_.archive, base, inOrder, settingsOf(options_, level), codec,
                                               eventsOf(outcome_.reporter(), progress), &walked_);
  outcome_.setFileBytes(static_cast<int64_t>(done.inputBytes));
  outcome_.setArchiveBytes(static_cast<int64_t>(done.archiveBytes));
  if (done.status == 0) {
    // The totals of what was added: the files' bytes to the archive's growth.
    const uint64_t before = base.container ? base.end + base.unfinished : base.archiveSize;
    // The statistics count growth, not the whole archive: 1000 bytes before and 1300 after give
    // 300. An archive that did not grow gives 0, where the unsigned subtraction would wrap around.
    const uint64_t added = done.archiveBytes > before ? done.archiveBytes - before : 0;
    note("%zu segments on %u threads added\n", done.segments, done.threads);
    printSegmentedStatistics(outcome_.reporter(), done.inputBytes, added, added, done.inputBytes, outcome_.started());
  }
  // Names dropped by orderForHeader count as failures too, found by comparing the two list sizes;
  // the training file was taken out before and does not count.
  return done.status != 0 || leftOut > 0 || inOrder.size() < names.size() ? 1 : 0;
}

}  // namespace lumex
