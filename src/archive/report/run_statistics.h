// The figures of the statistics line at the end of a run.
#pragma once

#include <chrono>
#include <cstdint>

#include "lumex.h"

namespace lumex {

// "from -> to", and with the run's size and time the rate and memory, for
// a run that made its archive of archiveSize bytes from fileBytes (from
// the files' bytes to the archive's) or read its coded data to the end
// (the other way; not for one that found it cut or damaged). peakBytes:
// the model's memory at its peak.
RunTotals runTotals(int64_t from, int64_t to, int64_t archiveSize, int64_t fileBytes, uint64_t peakBytes,
                    std::chrono::steady_clock::time_point started);

}  // namespace lumex
