// Streams over bytes in memory, for runs that neither read nor write the
// file system: a readable and writable, seekable stream that lives only in
// memory (an anonymous memory file), and reading one back whole.
#pragma once

#include <cstdio>
#include <string>

namespace lumex {

// A new stream holding bytes, positioned at its start; null with errno set
// when none can be made.
FILE* memoryFile(const std::string& bytes);

// The whole contents of stream into bytes; false when it cannot be read.
// Leaves the position at the end.
bool readAll(FILE* stream, std::string& bytes);

}  // namespace lumex
