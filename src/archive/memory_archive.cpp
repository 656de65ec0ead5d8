// Archives made from and read into memory: an ArchiveRun whose archive and
// files are streams in memory.
#include <utility>

#include "archive/archive_run.h"

namespace lumex {

namespace {

ArchiveOptions runOptions(ArchiveMode mode, const MemoryOptions& memory) {
  ArchiveOptions options;
  options.mode = mode;
  // Reading takes its level from the primed model when there is one, but creating goes back to
  // memory.level: with a level 6 model and memory.level 4, extraction gets 6 and creation 4.
  options.level = memory.model ? memory.model->level() : memory.level;
  if (mode == ArchiveMode::kCreate) options.level = memory.level;
  options.archive = "(memory)";
  options.observer = memory.observer;
  options.dataDirectories = memory.dataDirectories;
  options.dataDirectoryRole = memory.dataDirectoryRole;
  options.cache = memory.cache;
  return options;
}

}  // namespace

RunReport createInMemory(const std::vector<MemoryFile>& files, std::string& archive, const MemoryOptions& options) {
  archive.clear();
  MemoryRun memory;
  memory.input = &files;
  memory.archive = &archive;
  memory.model = options.model;
  // The move hands over only the pointers set above, so files and archive stay the caller's and
  // must live until run() returns, which it does within this statement.
  RunReport report = ArchiveRun(runOptions(ArchiveMode::kCreate, options), std::move(memory)).run();
  // A failed run may have left part of an archive, so the caller gets an empty string instead.
  if (report.status != RunStatus::kOk) archive.clear();
  return report;
}

RunReport extractInMemory(const std::string& archive, std::vector<MemoryFile>& files, const MemoryOptions& options) {
  MemoryRun memory;
  memory.source = &archive;
  // Unlike createInMemory, nothing here empties files, before the run or after a failure.
  memory.output = &files;
  memory.model = options.model;
  return ArchiveRun(runOptions(ArchiveMode::kExtract, options), std::move(memory)).run();
}

RunReport listInMemory(const std::string& archive, const MemoryOptions& options) {
  MemoryRun memory;
  // No model is handed over for listing, though runOptions still reads its level if options has
  // one.
  memory.source = &archive;
  return ArchiveRun(runOptions(ArchiveMode::kList, options), std::move(memory)).run();
}

RunReport testInMemory(const std::string& archive, const MemoryOptions& options) {
  MemoryRun memory;
  memory.source = &archive;
  memory.model = options.model;
  return ArchiveRun(runOptions(ArchiveMode::kTest, options), std::move(memory)).run();
}

}  // namespace lumex
