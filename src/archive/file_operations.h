// The four per-file operations the driver runs with a Filter: compress
// (with verification of the transform), extract, compare and skip.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

class Filter;

// Codes the filter-type byte and the file's data. A transform is trusted
// only after decoding it again matched the input byte for byte and consumed
// exactly the transformed bytes; otherwise the file is stored plainly.
void compressFile(Filter& filter, FILE* in, int32_t n);
void extractFile(Filter& filter, FILE* out, int32_t n);
void compareFile(Filter& filter, FILE* in, int32_t n);
void skipFile(Filter& filter, int32_t n);

}  // namespace lumex
