// What the runs over single-stream archives share besides their parts
// (archive_stream.h, header_entries.h, run_coder.h, run_checksums.h,
// run_outcome.h): the memory a run in memory reads and fills, and the
// helpers every stage uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/files/name_patterns.h"
#include "lumex.h"
#include "common/data_directories.h"

namespace lumex {

// A run over archives and files in memory (null pointers: not used).
struct MemoryRun {
  const std::vector<MemoryFile>* input = nullptr;  // create: the files to store
  std::string* archive = nullptr;                  // create: receives the archive
  const std::string* source = nullptr;             // extract, test: the archive
  std::vector<MemoryFile>* output = nullptr;       // extract: receives the files
  std::shared_ptr<const PrimedModel> model;        // the model to start from

  bool inMemory() const { return archive || source; }
};

// The data places the options give, and the folder of the dictionaries the
// run's transform uses.
std::vector<DataPlace> dataPlacesOf(const ArchiveOptions& options);
std::string dictionaryDirectoryOf(const ArchiveOptions& options);
// The folder part of a path, with its slash; "" for a name in the working
// directory.
std::string folderOf(const std::string& path);
// Reports the system error of a name, with errno = error.
void reportSystemError(const std::string& name, int error);
// Ends the run with the system error (errno) of a name; its code says the
// disk is full, or else that the name could not be written (writing) or
// read.
[[noreturn]] void failWithSystemError(const std::string& name, bool writing);
// The checksum of the first n bytes of a stream; false when they cannot all
// be read. Leaves the position undefined.
bool checksumOfStart(FILE* f, int64_t n, uint64_t& checksum);
// Each name given that chose no member, reported ("NAME: not found in
// ARCHIVE", the archive's name as shown); false when there was one.
bool allNamesMatched(const MemberChoice& choice, const char* shownArchive);
// False after the message of a level outside 0 to 9.
bool levelInRange(int level);

}  // namespace lumex
