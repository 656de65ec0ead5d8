// The thread and segment options of the command line: -T N, -TN and
// --threads=N (0: one thread per core, bounded by memory),
// --segment-size=SIZE and --memory=SIZE (SIZE with an optional K, M or G:
// powers of 1024). Pure functions: the command line hands each word over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lumex.h"

namespace lumex {

// The smallest segment size the option accepts.
constexpr uint64_t kMinSegmentSize = uint64_t{1} << 10;
// More threads than this are refused as a typing error.
constexpr unsigned kMaxThreadsOption = 4096;

// Looks at words[i] (and words[i + 1] for "-T N") and sets the setting it
// gives in options (threads, segmentSize or memoryLimit; the others stay
// as they are). Returns how many words it took (1 or 2), 0 when words[i]
// is none of these options, or -1 for a malformed value, with the message
// in error ("-T needs a number of threads, 0 to 4096" and the like) and
// options unchanged.
int parseThreadOption(const std::vector<std::string>& words, size_t i, ArchiveOptions& options, std::string& error);

}  // namespace lumex
