/*
 * Gathers the name and checksum of each dictionary opened for one stored file, then adds them to
 * the archive's list or compares them with it. note() fills uses_, which record() and problem()
 * only read. clear() has to run between files, or the previous file's dictionaries count for the
 * next one too.
 */
#include "archive/files/dictionary_uses.h"

#include <cctype>
#include <cstring>

#include "archive/format/checksum.h"

namespace lumex {

void DictionaryUses::note(const char* path, FILE* file) {
  Use use;
  const char* slash = std::strrchr(path, '/');
  // Dictionary names are matched without regard to case: kept in lower case.
  for (const char* p = slash ? slash + 1 : path; *p; p++) {
    use.name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  }
  use.found = file != nullptr;
  if (file) {
    use.checksum = checksumOfStream(file);
    // The checksum has read the stream, and the caller expects it at its start.
    std::rewind(file);
  }
  uses_.push_back(use);
}

bool DictionaryUses::record(ArchiveChecksums& checksums) const {
  bool consistent = true;
  for (const Use& use : uses_) {
    if (!use.found) continue;
    if (const DictionaryChecksum* known = checksums.findDictionary(use.name)) {
      if (known->checksum != use.checksum) consistent = false;
    } else {
      checksums.dictionaries.push_back({use.name, use.checksum});
    }
  }
  return consistent;
}

std::string DictionaryUses::problem(const ArchiveChecksums* checksums) const {
  for (const Use& use : uses_) {
    // Reported even when checksums is null; only the comparison below needs the list.
    if (!use.found) return "dictionary " + use.name + " is missing beside the program";
    if (!checksums) continue;
    const DictionaryChecksum* known = checksums->findDictionary(use.name);
    if (known && known->checksum != use.checksum) {
      return "dictionary " + use.name + " differs from the one the archive was made with";
    }
  }
  return std::string();
}

}  // namespace lumex
