// The four per-file operations the driver runs with a Filter: compress
// (with verification of the transform), extract, compare and skip. Each
// computes the checksum of the file's bytes as they are stored in (or come
// out of) the archive.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

class Filter;

// What compressFile stored.
struct StoredFile {
  uint64_t checksum = 0;     // of the n bytes that extraction gives back
  bool sizeChanged = false;  // the file no longer had the header's size
  int storedType = 0;        // the filter-type byte coded
  bool writeFailed = false;  // the archive stream reported a write error; coding stopped
  // errno of a failed read of the file: coding stopped, the file's data in
  // the archive is incomplete.
  int readError = 0;
  // errno of a failed write or read of the transform's scratch stream:
  // coding stopped there too.
  int scratchError = 0;
};

// Codes the filter-type byte and the file's data. A transform is trusted
// only after decoding it again matched the input byte for byte and consumed
// exactly the transformed bytes; otherwise the file is stored plainly. A
// file that is shorter than n is padded with bytes 255, one that is longer
// is cut at n; either is reported in sizeChanged. A read error of in, or
// one of the transform's scratch stream, stops the coding and is returned
// in readError or scratchError: the archive is then unusable.
StoredFile compressFile(Filter& filter, FILE* in, int32_t n);

// Decoded bytes of one stored file: their checksum, and whether decoding
// stopped early because it ran past the end of the coded data.
struct DecodedFile {
  uint64_t checksum = 0;
  bool cutShort = false;
  int writeError = 0;  // errno of the first failed write to the output
  int scratchError = 0;  // errno of a failed scratch stream: the bytes are not the file's
};

// Writes the n decoded bytes to out (-1 as the byte 255).
DecodedFile extractFile(Filter& filter, FILE* out, int32_t n);
// Compares the n decoded bytes with in and prints the result ("identical",
// "differ at ...", "file is longer"); identical tells whether they matched.
DecodedFile compareFile(Filter& filter, FILE* in, int32_t n, bool& identical);
// Decodes n bytes for their checksum only, printing nothing.
DecodedFile decodeFile(Filter& filter, int32_t n);
// Decodes and drops n bytes, printing "skipped".
DecodedFile skipFile(Filter& filter, int32_t n);

}  // namespace lumex
