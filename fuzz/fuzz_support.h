// Small helpers shared by the fuzz targets: input bytes as files, a scratch
// directory of the process, and recursive removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumex_fuzz {

// An anonymous temporary file holding the bytes, positioned at its start.
// Aborts when no temporary file can be had (the target cannot run then).
FILE* fileWith(const uint8_t* data, size_t size);

// The bytes as a read-only stream in memory (no file system), for readers
// that only read and seek; the bytes must outlive the stream.
FILE* memoryFileWith(const uint8_t* data, size_t size);

// Writes the bytes to path (created or truncated); aborts on failure.
void writeFileOrDie(const std::string& path, const uint8_t* data, size_t size);

// A directory of this process under $TMPDIR (or /tmp), created on first use
// and removed with everything in it at exit. Ends with '/'.
const std::string& processScratchDir();

// A fresh, empty directory below processScratchDir(); ends with '/'.
std::string freshDir();

// Removes path and, when it is a directory, everything below it, without
// following symbolic links.
void removeTree(const std::string& path);

// The directory of the running program's file, with a trailing '/'.
std::string programDir();

}  // namespace lumex_fuzz

// Aborts with the failed condition and its place when cond does not hold:
// the fuzzer reports the abort as a fault, the replay shows the message.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)
