#include "archive_adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/archive_header.h"
#include "fuzz_support.h"

namespace lumex_fuzz {

int64_t declaredTotal(const std::string& archive) {
  FILE* f = fileWith(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  lumex::LineBuffer buffer;
  int64_t total = 0;
  if (lumex::readLine(f, buffer)) {
    while (const char* line = lumex::readLine(f, buffer)) {
      const int32_t size = lumex::parseSize(line);
      if (size > 0) total += size;
    }
  }
  std::fclose(f);
  return total;
}

namespace {

// The primed models are cached in a folder beside the program (the build
// folder), never the user's: the first process of a level primes and
// saves, every later one loads. An LUMEX_CACHE already set (tools/fuzz.sh,
// ctest) is used instead.
lumex::ModelCache buildCache() {
  lumex::ModelCache cache;
  const char* set = std::getenv("LUMEX_CACHE");
  if (set) {
    cache.folder = set[0] == '/' ? set : "";
    return cache;
  }
  cache.folder = programDir() + "fuzz-cache";
  mkdir(cache.folder.c_str(), 0777);
  return cache;
}

// The model the archive's magic line asks for.
std::shared_ptr<const lumex::PrimedModel> modelFor(const std::string& archive) {
  // "lumex -" then an optional flag character, then the level digit.
  size_t at = 7;
  if (archive.size() > at && archive[at] == 'c') at++;
  if (archive.size() <= at || archive[at] < '0' || archive[at] > '9') return nullptr;
  return primedModel(archive[at] - '0');
}

}  // namespace

const lumex::ArchiveOptions& primingOptions() {
  static const lumex::ArchiveOptions settings = [] {
    lumex::ArchiveOptions made;
    made.cache = buildCache();
    return made;
  }();
  return settings;
}

std::shared_ptr<const lumex::PrimedModel> primedModel(int level) {
  static std::shared_ptr<const lumex::PrimedModel> models[10];
  if (!models[level]) models[level] = lumex::PrimedModel::make(level, primingOptions());
  return models[level];
}

bool Extraction::operator==(const Extraction& o) const {
  if (status != o.status || statuses != o.statuses || files.size() != o.files.size()) return false;
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].name != o.files[i].name || files[i].bytes != o.files[i].bytes) return false;
  }
  return true;
}

Extraction extractArchive(const std::string& archive) {
  lumex::MemoryOptions options;
  options.model = modelFor(archive);
  lumex::listInMemory(archive, options);
  Extraction made;
  const lumex::RunReport report = lumex::extractInMemory(archive, made.files, options);
  made.status = report.exitStatus();
  for (const lumex::FileReport& file : report.files) made.statuses.push_back(file.status);
  return made;
}

}  // namespace lumex_fuzz
