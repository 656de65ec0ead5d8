/*
 * Stateless helpers for the stages of a run: they turn options into data places, split paths and
 * put failures into coded messages. The system error travels in errno, so it has to be intact when
 * failWithSystemError is called. That function alone ends the run; the ones returning bool leave
 * the decision to their caller.
 */
#include "archive/single/run_context.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/checksum.h"
#include "archive/report/run_failure.h"
#include "archive/report/run_observer.h"
#include "common/data_directories.h"
#include "common/printable_name.h"
#include "common/run_messages.h"
#include "transform/dictionary_discovery.h"

namespace lumex {

std::vector<DataPlace> dataPlacesOf(const ArchiveOptions& options) {
  std::vector<DataPlace> places;
  for (const std::string& d : options.dataDirectories) places.push_back({d, options.dataDirectoryRole});
  return places;
}

std::string dictionaryDirectoryOf(const ArchiveOptions& options) {
  // Has to be a named local: the lookup below takes no arguments and depends on this scope still
  // being alive.
  DataPlacesScope data(dataPlacesOf(options));
  return dictionaryDirectory();
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b.txt" gives "a/", and "/b.txt" gives "/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void reportSystemError(const std::string& name, int error) {
  errno = error;
  reportNameError(name);
}

[[noreturn]] void failWithSystemError(const std::string& name, bool writing) {
  // Reads errno before another call can change it. A full disk outranks the direction: ENOSPC
  // gives kNoSpace even when writing is false.
  const bool full = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
  const ErrorCode code = full ? ErrorCode::kNoSpace : writing ? ErrorCode::kCannotWrite : ErrorCode::kCannotRead;
  FaultCodeScope scope(codeOf(code));
  reportNameError(name);
  failRun();
}

bool checksumOfStart(FILE* f, int64_t n, uint64_t& checksum) {
  if (fseeko(f, 0, SEEK_SET) != 0) return false;
  ByteHasher hasher;
  for (int64_t i = 0; i < n; i++) {
    const int c = getc(f);
    if (c == EOF) return false;
    hasher.add(c);
  }
  // A failed read returns earlier and leaves checksum as it was; n = 0 gives the digest of no
  // bytes.
  checksum = hasher.digest();
  return true;
}

bool allNamesMatched(const MemberChoice& choice, const char* shownArchive) {
  const std::vector<std::string> unmatched = choice.unmatched();
  for (const std::string& name : unmatched) {
    errorCoded(codeOf(ErrorCode::kNotFound), "%s: not found in %s\n", printableName(name).c_str(), shownArchive);
  }
  return unmatched.empty();
}

bool levelInRange(int level) {
  if (level >= 0 && level <= 9) return true;
  errorCoded(codeOf(ErrorCode::kUsage), "Bad level %d (use 0 to 9)\n", level);
  return false;
}

}  // namespace lumex
