// The one place where the whole-archive fuzz target meets the library. It
// lists, then extracts, an archive held in memory into memory files
// (lumex.h's in-memory API): no folder, no file, no process state. The
// primed model of each level is made once per process (loaded from a
// cache in the build folder when it is there) and every input's run starts
// from its primed state, so nothing carries over from one input to the
// next. The run takes over the model and the dictionary words the previous
// input's run left with the PrimedModel: it loads the primed state into
// that model instead of making one, and takes the words back when it
// reads the same dictionary, so no table is made and no dictionary is read
// per input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumex.h"

namespace lumex_fuzz {

// The sum of the sizes the header of archive declares (its lines as the
// run reads them), to keep inputs whose extraction would make gigabytes of
// filler out of the run.
int64_t declaredTotal(const std::string& archive);

// What an extraction gave: its exit status, each stored file's status and
// the files it extracted.
struct Extraction {
  int status = 1;
  std::vector<lumex::FileStatus> statuses;
  std::vector<lumex::MemoryFile> files;
  bool operator==(const Extraction& o) const;
};

// Lists, then extracts the archive whose bytes are given.
Extraction extractArchive(const std::string& archive);

// The model of a level (0..9), primed once per process through the cache
// beside the program; the options the segmented readers' codec takes its
// dictionaries and data places from are the ones it was made with.
std::shared_ptr<const lumex::PrimedModel> primedModel(int level);
const lumex::ArchiveOptions& primingOptions();

}  // namespace lumex_fuzz
