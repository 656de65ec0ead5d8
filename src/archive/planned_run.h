// What the plan, segment and join runs share: the run's messages and
// report, the plan read from its file, and each planned file opened and
// checked against what the plan recorded of it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "archive/report/run_observer.h"
#include "archive/segmented/archive_plan.h"
#include "common/run_messages.h"
#include "lumex.h"

namespace lumex {

// A run's messages go to the options' observer while it lives; its report
// ends kOk only through succeed().
class PlannedRun {
 public:
  explicit PlannedRun(const ArchiveOptions& options) : reporter_(options.observer), scope_(&reporter_) {}
  RunReport& report() { return reporter_.report(); }
  RunReporter& reporter() { return reporter_; }
  // An error line; always false, for `return run.fail(...)`.
  bool fail(const std::string& text) {
    error("%s\n", text.c_str());
    return false;
  }
  // Segment k asked of something (a plan, an archive) that has count
  // segments; always false.
  bool noSegment(const std::string& name, size_t count, uint64_t k);
  RunReport finish(bool ok) {
    report().status = ok ? RunStatus::kOk : RunStatus::kFailed;
    if (!ok) report().error = reporter_.firstFault() != ErrorCode::kNone ? reporter_.firstFault() : ErrorCode::kOther;
    return report();
  }

 private:
  RunReporter reporter_;
  RunMessageScope scope_;
};

// A piece as a segment's header and checksum record give it, or as the
// plan and the file's bytes do: its name, length and checksum.
using PieceKey = std::tuple<std::string, uint64_t, uint64_t>;

// The single-stream header at the front of a segment's bytes: its level
// and each line's name and size (checksums 0). Its length, or 0 when the
// bytes hold no whole header (level -1 when not even the magic line).
size_t parseSegmentHeader(const uint8_t* bytes, size_t size, int& level, std::vector<PieceKey>& pieces);

// Reads and checks the plan file; false after its message.
bool readPlanFile(PlannedRun& run, const std::string& path, ArchivePlan& plan);

// File i of the plan, opened to read from where the plan says, once it is
// checked to be what was planned: a regular file of the recorded size and
// time. Its windows of the plan are checked with checkWindows.
class PlannedFile {
 public:
  PlannedFile() = default;
  ~PlannedFile() {
    if (fd_ >= 0) close(fd_);
  }
  PlannedFile(const PlannedFile&) = delete;
  PlannedFile& operator=(const PlannedFile&) = delete;

  // False with the reason (the file named) in why.
  bool open(const ArchivePlan& plan, uint32_t i, std::string& why);
  // The plan's windows in this file hold the bytes they held.
  bool checkWindows(const ArchivePlan& plan, std::string& why) const;
  // Exactly n bytes at offset; false with the reason in why.
  bool read(uint64_t offset, uint8_t* out, size_t n, std::string& why) const;
  int fd() const { return fd_; }

 private:
  std::string shownName() const;
  int fd_ = -1;
  uint32_t index_ = 0;
  std::string source_;
};

}  // namespace lumex
