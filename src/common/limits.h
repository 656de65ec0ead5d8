// The limits of the archive format, checked by the header writer and
// reader, the name rules, the checksum record and the segment index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumex {

// The longest stored name: a header line is read into a buffer of 512
// characters, its terminator included, and every other record that holds
// a name keeps to the same bound.
constexpr size_t kMaxNameBytes = 511;

// The most bytes one single-stream archive holds, all its files together:
// its header's sizes and their running total are signed 32-bit numbers.
// It bounds a segment as well, since each segment is such an archive.
constexpr int64_t kMaxStreamBytes = (int64_t{1} << 31) - 1;

}  // namespace lumex
