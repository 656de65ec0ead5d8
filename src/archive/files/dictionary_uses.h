// The dictionary files that the transformed stream of the file in hand
// opened, as the dictionary loader tells them: recorded in the archive's
// checksums at create, checked against them at extraction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/archive_trailer.h"

namespace lumex {

class DictionaryUses {
 public:
  // Told by the transform about each dictionary file a load opens (nullptr
  // when it could not be opened); leaves the stream at its start.
  void note(const char* path, FILE* file);
  // A new file begins.
  void clear() { uses_.clear(); }

  // Adds the dictionaries of a stored transformed file to the archive's
  // list. False when a dictionary of that name was recorded with other
  // bytes (it changed during the run).
  bool record(ArchiveChecksums& checksums) const;

  // Why the stream of the file in hand cannot be trusted because of its
  // dictionaries (empty when it can): one missing, or one whose bytes
  // differ from those the archive recorded (checksums null: not checked).
  std::string problem(const ArchiveChecksums* checksums) const;

 private:
  struct Use {
    std::string name;  // without the directory, in lower case
    bool found = false;
    uint64_t checksum = 0;
  };
  std::vector<Use> uses_;
};

}  // namespace lumex
