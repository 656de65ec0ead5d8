#include "archive/archive_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "archive/single/archive_reader.h"
#include "archive/single/archive_writer.h"
#include "common/data_directories.h"

namespace lumex {

ArchiveRun::ArchiveRun(ArchiveOptions options, MemoryRun memory)
    : options_(std::move(options)), memory_(std::move(memory)) {}

// The writer runs for a create, and for a name that does not exist when
// the mode is left to the archive (an existing name, one that cannot be
// looked at, a dangling symbolic link: the reader says why it cannot be
// read). Extraction to an output stream never creates an archive.
bool ArchiveRun::creates() const {
  if (memory_.archive || options_.mode == ArchiveMode::kCreate || options_.mode == ArchiveMode::kAppend) return true;
  if (memory_.source || options_.mode != ArchiveMode::kAuto || options_.output) return false;
  struct stat st;
  return lstat(options_.archive.c_str(), &st) != 0 && errno == ENOENT;
}

namespace {

// The report of a run that is not done (asked twice, or moved from).
RunReport notRun() {
  RunReport report;
  report.error = ErrorCode::kUsage;
  return report;
}

}  // namespace

RunReport ArchiveRun::run() {
  if (done_) return notRun();
  done_ = true;
  if (creates()) return ArchiveWriter(std::move(options_), std::move(memory_)).run();
  return ArchiveReader(std::move(options_), std::move(memory_)).run();
}

Archiver::Archiver(ArchiveOptions options) : run_(std::make_unique<ArchiveRun>(std::move(options))) {}

Archiver::~Archiver() = default;
Archiver::Archiver(Archiver&&) noexcept = default;
Archiver& Archiver::operator=(Archiver&&) noexcept = default;

RunReport Archiver::run() { return run_ ? run_->run() : notRun(); }

std::string installedDataDirectory() { return builtInDataDirectory(); }

}  // namespace lumex
