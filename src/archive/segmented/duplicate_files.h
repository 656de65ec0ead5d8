// The files of a segmented create whose bytes repeat an earlier file's, so
// that the index stores each such file as a reference to that one instead
// of coding its bytes again.
//
// One pass over the files in header order, before the plan: the files are
// grouped by size; only files whose size repeats (or is that of an earlier
// addition's file) are read, for their content checksum (XXH3-128); a file
// whose size and checksum equal an earlier stored file's is compared with
// it byte for byte and, when equal, refers to it. The answer depends only
// on the files' bytes and their order, never on threads or timing. The pass
// reads each file of a repeated size once for its checksum and once more
// for each comparison; files of a size seen once are not read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/format/content_checksum.h"

namespace lumex {

// A file of an earlier addition, as its index keeps it: a file of the new
// addition with its size and checksum refers to it without a comparison
// (its bytes are not at hand without decoding).
struct KnownContent {
  uint64_t size = 0;
  ContentChecksum content;
  uint32_t number = 0;  // its index-order number
};

struct DuplicateFiles {
  // Per file: 0, or 1 + the index-order number of the file whose bytes it
  // has (an earlier one, itself stored with its bytes).
  std::vector<uint32_t> sameAs;
  // Per file: whether the pass read it, and then its content checksum.
  std::vector<bool> hashed;
  std::vector<ContentChecksum> content;
  size_t groups = 0;        // stored files that others refer to
  uint64_t bytes = 0;      // the sizes of the files that refer, summed
  uint64_t bytesRead = 0;  // what the pass read, checksums and comparisons
  bool any() const { return bytes > 0; }
};

// Opens file i (as planned, of its measured size) for reading: a
// descriptor, or -1 with the message in why.
using OpenForDuplicates = std::function<int(uint32_t file, std::string& why)>;
// The message for a file that could not be read to its measured size.
using ReadFailureMessage = std::function<std::string(uint32_t file, int error)>;

// The duplicates among files of the given sizes (in header order; file i
// has the index-order number firstNumber + i). Empty files are left alone:
// a reference would not be smaller. False with the message in why when a
// file cannot be opened or read.
bool findDuplicateFiles(const std::vector<uint64_t>& sizes, const OpenForDuplicates& open,
                        const ReadFailureMessage& readFailure, DuplicateFiles& found, std::string& why,
                        const std::vector<KnownContent>& earlier = {}, uint32_t firstNumber = 0);

}  // namespace lumex
