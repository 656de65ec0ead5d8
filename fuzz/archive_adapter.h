// The one place where the whole-archive fuzz target meets the library. It
// lists, then extracts, an archive held in memory into memory files
// (lumex.h's in-memory API): no folder, no file, no process state. The
// primed model of each level is made once per process (loaded from a
// cache in the build folder when it is there) and every input's run starts
// from a copy of it, so nothing carries over from one input to the next.
#pragma once

#include <cstdint>
#include <string>

namespace lumex_fuzz {

// The sum of the sizes the header of archive declares (its lines as the
// run reads them), to keep inputs whose extraction would make gigabytes of
// filler out of the run.
int64_t declaredTotal(const std::string& archive);

// Lists, then extracts the archive whose bytes are given. Returns the exit
// status of the extraction.
int extractArchive(const std::string& archive);

}  // namespace lumex_fuzz
