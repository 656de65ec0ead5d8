// lumex --plan: the names expanded and ordered as a create does it, each
// file measured through the descriptor it is examined by, and the cut
// search run over the few windows it reads, each recorded with its bytes'
// checksum.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "archive/files/hard_links.h"
#include "archive/files/names_to_store.h"
#include "archive/format/checksum.h"
#include "archive/format/name_rules.h"
#include "archive/format/segment_index.h"
#include "archive/planned_run.h"
#include "archive/priming/training_file.h"
#include "archive/segmented/segment_io.h"
#include "archive/segmented/segmented_settings.h"
#include "archive/single/header_order.h"
#include "archive/single/run_context.h"
#include "common/data_directories.h"
#include "common/printable_name.h"

namespace lumex {

namespace {

constexpr char kNoPlan[] = "; no plan is made";

// The files in header order with their sizes, modes and times; false
// after the message of a name the header cannot carry.
bool planFiles(PlannedRun& run, const std::vector<NameToStore>& inOrder, ArchivePlan& plan) {
  HardLinkFinder hardLinks;
  for (const NameToStore& name : inOrder) {
    if (const char* unstorable = unstorableReason(name.stored)) {
      return run.fail(printableName(name.source) + ": " + unstorable + kNoPlan);
    }
    plan.files.push_back({name.stored, static_cast<uint64_t>(name.seen.st_size)});
    plan.sources.push_back(name.source);
    plan.metadata.push_back(metadataOf(name.seen, true));
    plan.metadata.back().hardLinkOf = hardLinks.note(name.seen, static_cast<uint32_t>(plan.files.size() - 1));
  }
  return true;
}

// The segments, from the windows the cut search reads (each recorded);
// the files are read one at a time, in order.
bool planSegmentsOf(PlannedRun& run, ArchivePlan& plan) {
  std::unique_ptr<PlannedFile> open;
  uint32_t openIndex = UINT32_MAX;
  std::string why;
  const PlanReader reader = [&](uint32_t file, uint64_t offset, size_t n, uint8_t* out) -> size_t {
    if (!why.empty()) return 0;
    if (openIndex != file) {
      open = std::make_unique<PlannedFile>();
      openIndex = file;
      if (!open->open(plan, file, why)) return 0;
    }
    if (!open->read(offset, out, n, why)) return 0;
    plan.windows.push_back({file, offset, n, checksumOf(out, n)});
    return n;
  };
  plan.segments = planSegments(plan.files, plan.segmentSize, reader);
  if (!why.empty()) return run.fail(why + kNoPlan);
  return true;
}

}  // namespace

RunReport planArchive(const ArchiveOptions& options, std::string& text) {
  text.clear();
  PlannedRun run(options);
  DataPlacesScope data(dataPlacesOf(options));
  ArchivePlan plan;
  plan.level = options.level;
  plan.segmentSize = settingsOf(options, options.level).segmentSize;

  std::vector<NameToStore> names;
  int leftOut = 0;
  for (const std::string& given : options.names) {
    leftOut += addNamesToStore(given, nullptr, names, &plan.entries, nullptr, options.dereference);
  }
  names = withoutTrainingFile(names, findTrainingFile());
  if (!allNamesExtractable(names, plan.entries, "no plan is made")) return run.finish(false);
  Transform transform(dictionaryDirectoryOf(options));
  bool failed = leftOut > 0;
  const StoredFileOpener open = [](const NameToStore& name, const char*& problem) {
    return openToStore(name, problem);
  };
  const std::vector<NameToStore> inOrder = orderForHeader(transform, names, open, true, failed);
  if (inOrder.empty()) {
    run.fail(std::string("no file to store") + kNoPlan);
    return run.finish(false);
  }
  if (!planFiles(run, inOrder, plan) || !planSegmentsOf(run, plan)) return run.finish(false);
  text = planText(plan);
  return run.finish(!failed);
}

bool parseByteSize(const std::string& text, uint64_t* size) { return parseSizeWithSuffix(text, size); }

}  // namespace lumex
