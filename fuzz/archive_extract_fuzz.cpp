// Fuzz target for whole archives: the listing (`lumex -l`), then extraction
// with the header list, the stream start, the checksum trailer, the
// filter-type bytes, plain and transformed files through the coder of one
// level and the checks of the stored names, all in memory, with the shipped
// dictionary beside the program.
//
// Built once per level (LUMEX_FUZZ_LEVEL 0, 1 or 4). The input is the archive
// after its magic line; the target puts "lumex -L" CR LF in front, or, when
// the input starts with 'c' (dropped), the flagged line "lumex -cL" CR LF
// of an archive that says it ends with a checksum record. Inputs
// whose header declares more than 1 MiB in total are skipped (their
// extraction only writes filler bytes, slowly).
#include <cstdint>
#include <string>

#include "archive_adapter.h"
#include "fuzz_support.h"

#ifndef LUMEX_FUZZ_LEVEL
#define LUMEX_FUZZ_LEVEL 0
#endif

// Before the first input: an empty archive of the level, whose extraction
// primes the model and saves it in the cache (archive_adapter.cpp), so that
// the priming (minutes at level 4 under the sanitizers) is no input's and
// never meets the fuzzer's time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string empty = "lumex -";
  empty.push_back(static_cast<char>('0' + LUMEX_FUZZ_LEVEL));
  empty += "\r\n\x1a";
  lumex_fuzz::extractArchive(empty);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string archive = "lumex -";
  if (size > 0 && data[0] == 'c') {
    archive.push_back('c');
    data++;
    size--;
  }
  archive.push_back(static_cast<char>('0' + LUMEX_FUZZ_LEVEL));
  archive += "\r\n";
  archive.append(reinterpret_cast<const char*>(data), size);
  if (lumex_fuzz::declaredTotal(archive) > (1 << 20)) return 0;
  const lumex_fuzz::Extraction first = lumex_fuzz::extractArchive(archive);
#ifdef LUMEX_FUZZ_REPLAY
  // The replay extracts every input twice: the second run starts from the
  // model and the words the first one left, and must give the same files
  // and statuses (an archive the program made extracts verified each time).
  FUZZ_CHECK(lumex_fuzz::extractArchive(archive) == first);
#else
  (void)first;
#endif
  return 0;
}
