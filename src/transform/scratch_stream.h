// The transform's intermediate data (a file's transformed stream while it is
// verified at create, the stored stream while it is decoded at extraction)
// lives in a scratch stream: memory up to a bound, beyond it an unnamed file
// in a folder the caller chooses (the archive's or the extraction's, never
// the system's shared temporary folder). Every failed write shows as the
// stream's error with errno set (ENOMEM, ENOSPC, EFBIG, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumex {

constexpr size_t kScratchMemoryBound = size_t{64} << 20;

// A new, empty stream for reading and writing; spillFolder is where the
// data goes once it outgrows memoryBound ("" for the working directory).
// nullptr with errno set when the stream cannot be made.
FILE* openScratchStream(const std::string& spillFolder, size_t memoryBound = kScratchMemoryBound);

// A new file without a name in folder ("" for the working directory), for
// reading and writing: O_TMPFILE where the file system has it, else a new
// file removed at once; it vanishes with its last descriptor, whatever
// ends the process. The descriptor, or -1 with errno set.
int openUnnamedFile(const std::string& folder);

// The errno of the first failed write or read of a scratch stream (or of
// any stream: its flush's error, EIO for its error flag), 0 while none.
// Flushes the stream first.
int scratchStreamError(FILE* stream);

// Cuts a scratch stream (or a stream on a file) to length bytes, flushing
// it first; the position is left where it was. false with errno set.
bool truncateScratchStream(FILE* stream, int64_t length);

// The errno of a stream's failed read or write: errno when it is set, EIO
// when a stream failed without one.
inline int streamErrno(int error) { return error ? error : 5 /* EIO */; }

}  // namespace lumex
