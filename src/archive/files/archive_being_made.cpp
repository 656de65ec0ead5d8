#include "archive/files/archive_being_made.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/printable_name.h"

namespace lumex {

ArchiveBeingMade::~ArchiveBeingMade() { abandon(); }

bool ArchiveBeingMade::create(const std::string& name) {
  name_ = name;
  file_ = createTemporaryBeside(name, path_);
  if (!file_) return false;
  watch_ = TemporaryFileWatch(path_);
  return true;
}

void ArchiveBeingMade::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!named_ && !path_.empty()) unlink(path_.c_str());
  path_.clear();
  watch_.release();
}

bool ArchiveBeingMade::fail() {
  error_ = errno ? errno : EIO;
  return false;
}

bool ArchiveBeingMade::finish(uint64_t* size) {
  if (std::fflush(file_) != 0 || std::ferror(file_)) return fail();
  *size = static_cast<uint64_t>(ftello(file_));
  if (fsync(fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) return fail();
  FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) return fail();
  if (!renameWithoutReplacing(path_, name_)) {
    nameTaken_ = errno == EEXIST;
    return fail();
  }
  named_ = true;
  watch_.release();
  return true;
}

std::string ArchiveBeingMade::failure() const {
  if (nameTaken_) {
    return printableName(name_) +
           ": a file of this name appeared during the run; it is not replaced, and no archive was made";
  }
  return printableName(name_) + ": " + std::strerror(error_ ? error_ : errno ? errno : EIO);
}

}  // namespace lumex
