// The one place where the whole-archive fuzz target meets the driver. It
// runs `lumex ARCHIVE` (extract or compare every stored file) through the
// driver's entry point in a fresh directory per input, the way a user
// would. Every run makes its own Model and Transform, so nothing carries
// over from one input to the next; the primed model comes from a cache in
// the build folder (what priming would make, loaded). When the driver's entry point changes,
// only this adapter changes.
#pragma once

#include <cstdint>
#include <string>

namespace lumex_fuzz {

// The sum of the sizes the header of archive declares (its lines as the
// driver reads them), to keep inputs whose extraction would write
// gigabytes of filler out of the run.
int64_t declaredTotal(const std::string& archive);

// Lists (`lumex -l`), then extracts the archive whose bytes are given, in a
// fresh working directory holding only the archive and the training file
// (a link to the copy beside the program). Returns the exit status of the
// extraction.
int extractArchive(const std::string& archive);

}  // namespace lumex_fuzz
