// The per-file operations the driver runs with a Filter: compress (with
// verification of the transform), and one decode loop that hands the bytes
// to a sink or only checks them. Each computes the checksum of the file's bytes
// as they are stored in (or come out of) the archive. They read and write
// byte sources and sinks; the FILE* forms wrap the file in one. At the end
// of each the coder is settled: a coder over a FILE* leaves it where the
// file's coded bytes end.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

class ByteSink;
class ByteSource;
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
// in readError or scratchError: the archive is then unusable. in is read
// from its start (it is rewound).
StoredFile compressFile(Filter& filter, ByteSource& in, int32_t n);
StoredFile compressFile(Filter& filter, FILE* in, int32_t n);

// Decoded bytes of one stored file: their checksum, and whether decoding
// stopped early because it ran past the end of the coded data.
struct DecodedFile {
  uint64_t checksum = 0;
  bool cutShort = false;
  int writeError = 0;  // errno of the first failed write to the output
  int scratchError = 0;  // errno of a failed scratch stream: the bytes are not the file's
};

// What the decode loop does with the decoded bytes: hands them to a sink
// (a file's sink, archive/files/stored_file_sink.h, or a segment's piece),
// or keeps only their checksum.
struct DecodeAction {
  ByteSink* out = nullptr;  // null: the checksum only

  static DecodeAction extractTo(ByteSink& sink) { return {&sink}; }
  static DecodeAction test() { return {nullptr}; }
};

// Decodes the n bytes of one stored file (-1 as the byte 255) and hands
// them to action. Decoding stops early once the coder has read past the
// coded data further than a complete stream does.
DecodedFile decodeStoredFile(Filter& filter, int32_t n, const DecodeAction& action);
DecodedFile decodeFile(Filter& filter, int32_t n);

// Copies the rest of from to to; the errno of the first failed read or
// write (EIO where the stream sets none), 0 when every byte went over.
int copyStream(FILE* from, FILE* to);

}  // namespace lumex
