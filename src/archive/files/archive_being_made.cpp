/*
 * Carries a new archive from a temporary file to its final name. The caller creates it, writes to
 * the stream, then finishes it. The stream pointer and the flag set after a successful rename tell
 * the cleanup what is left to close or unlink, so a failed finish keeps its temporary file until
 * abandon() or the destructor runs.
 */
#include "archive/files/archive_being_made.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

void ArchiveBeingMade::replaceOnFinish(unsigned mode) {
  replace_ = true;
  mode_ = mode;
}

namespace {

// The folder of a renamed file made durable, so that a power cut after
// the run does not bring the old file back.
void syncFolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ArchiveBeingMade::finish(uint64_t* size) {
  if (std::fflush(file_) != 0 || std::ferror(file_)) return fail();
  *size = static_cast<uint64_t>(ftello(file_));
  if (replace_ && fchmod(fileno(file_), static_cast<mode_t>(mode_)) != 0) return fail();
  // EINVAL and EROFS mean that this kind of file cannot be synced, which is no lost write.
  if (fsync(fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) return fail();
  FILE* f = file_;
  // Cleared first, because fclose ends the stream even when it fails and abandon() must not close
  // it again.
  file_ = nullptr;
  if (std::fclose(f) != 0) return fail();
  if (replace_) {
    if (std::rename(path_.c_str(), name_.c_str()) != 0) return fail();
    named_ = true;
    watch_.release();
    syncFolderOf(name_);
    return true;
  }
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
  // After a failed write error_ is still 0, so errno must be unchanged since then.
  return printableName(name_) + ": " + std::strerror(error_ ? error_ : errno ? errno : EIO);
}

}  // namespace lumex
