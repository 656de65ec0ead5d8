// Names are resolved one folder at a time from the working directory, each
// folder opened with O_NOFOLLOW | O_DIRECTORY relative to the one before, so
// no component can be a symbolic link and nothing outside can be reached.
// Where the kernel has openat2, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS opens
// the whole folder part in one call; when that fails for any reason the walk
// runs and gives the authoritative answer (and creates missing folders).
#include "archive/files/confined_path.h"
#include "archive/files/temporary_files.h"
#include "common/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define LUMEX_HAVE_OPENAT2 1
#endif

namespace lumex {

namespace confined_path_detail {
bool alwaysWalk = false;
}

namespace {


// A name split into the folders that lead to it and its last component.
// Empty and "." components are dropped. A name that ends in a folder ("a/",
// "a/.") has an empty leaf.
struct SplitName {
  std::vector<std::string> folders;
  std::string leaf;
};

SplitName splitName(const char* name) {
  SplitName s;
  const char* p = name;
  for (;;) {
    const char* end = std::strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    bool dropped = n == 0 || (n == 1 && p[0] == '.');
    if (!end) {
      if (!dropped) s.leaf.assign(p, n);
      break;
    }
    if (!dropped) s.folders.emplace_back(p, n);
    p = end + 1;
  }
  return s;
}

// Checks the name and splits it; false with errno set when it is refused or
// names a folder.
bool prepare(const char* name, SplitName& split) {
  switch (checkStoredName(name)) {
    case NameProblem::kNone:
      break;
    case NameProblem::kEmpty:
      errno = ENOENT;
      return false;
    default:
      errno = EPERM;
      return false;
  }
  split = splitName(name);
  if (split.leaf.empty()) {
    errno = EISDIR;
    return false;
  }
  return true;
}

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens component of the folder at dir as a folder. A symbolic link there
// gives ELOOP (the kernel says ENOTDIR for a link opened as a folder).
int openFolderAt(int dir, const std::string& component) {
  int fd = openat(dir, component.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    if (fstatat(dir, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

int walkFolders(const std::vector<std::string>& folders, bool createMissing) {
  int dir = open(".", kFolderFlags);
  if (dir < 0) return -1;
  for (const std::string& component : folders) {
    int next = openFolderAt(dir, component);
    if (next < 0 && errno == ENOENT && createMissing) {
      // An existing entry (made meanwhile) is opened like any other, so a
      // link that appeared there is still refused.
      if (mkdirat(dir, component.c_str(), 0777) == 0 || errno == EEXIST) next = openFolderAt(dir, component);
    }
    const int saved = errno;
    close(dir);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    dir = next;
  }
  return dir;
}

// The folder that holds the name's leaf, as a descriptor; -1 with errno.
int openFolders(const std::vector<std::string>& folders, bool createMissing) {
#ifdef LUMEX_HAVE_OPENAT2
  if (!folders.empty() && !confined_path_detail::alwaysWalk) {
    std::string path;
    for (const std::string& component : folders) {
      if (!path.empty()) path += '/';
      path += component;
    }
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
  }
#endif
  return walkFolders(folders, createMissing);
}

}  // namespace

FILE* openBelowForReading(const char* name) {
  SplitName split;
  if (!prepare(name, split)) return nullptr;
  const int dir = openFolders(split.folders, false);
  if (dir < 0) return nullptr;
  struct stat st;
  const int fd = openForReading(dir, split.leaf.c_str(), O_NOFOLLOW, st);
  const int saved = errno;
  close(dir);
  if (fd < 0) {
    errno = saved;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) return refuseOpened(fd, EISDIR);
  return readingStream(fd);
}

int openParentBelow(const char* name, bool createMissing, std::string& leaf) {
  SplitName split;
  if (!prepare(name, split)) return -1;
  const int dir = openFolders(split.folders, createMissing);
  if (dir >= 0) leaf = split.leaf;
  return dir;
}

PendingFile::~PendingFile() { discard(); }

bool PendingFile::create(const char* name) {
  discard();
  SplitName split;
  if (!prepare(name, split)) return false;
  folder_ = openFolders(split.folders, true);
  if (folder_ < 0) return false;
  leaf_ = split.leaf;
  removeAbandonedExtractionTemporaries(folder_);

  std::string folderPath;
  for (const std::string& component : split.folders) folderPath += component + "/";
  // A hidden name beside the final one; the leaf is shortened so that the
  // temporary name stays within the file system's limit.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".lumex-%ld-%u", static_cast<long>(getpid()), counter++);
    tempLeaf_ = "." + leaf_.substr(0, 120) + suffix;
    int fd = openat(folder_, tempLeaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
      const int saved = errno;
      close(fd);
      unlinkat(folder_, tempLeaf_.c_str(), 0);
      errno = saved;
      break;
    }
    tempPath_ = folderPath + tempLeaf_;
    return true;
  }
  tempLeaf_.clear();  // nothing of ours exists under it
  discard();
  return false;
}

bool PendingFile::commit(bool replace) {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  int saved = ok ? 0 : (errno ? errno : EIO);
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  stream_ = nullptr;
  if (ok && !(replace ? renameat(folder_, tempLeaf_.c_str(), folder_, leaf_.c_str()) == 0
                      : renameWithoutReplacing(folder_, tempLeaf_.c_str(), leaf_.c_str()))) {
    ok = false;
    saved = errno;
  }
  if (ok) tempLeaf_.clear();  // renamed: nothing left to remove
  discard();                  // removes the temporary file after a failure
  if (!ok) errno = saved;
  return ok;
}

void PendingFile::discard() {
  const int saved = errno;
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (folder_ >= 0) {
    if (!tempLeaf_.empty()) unlinkat(folder_, tempLeaf_.c_str(), 0);
    close(folder_);
    folder_ = -1;
  }
  tempLeaf_.clear();
  tempPath_.clear();
  leaf_.clear();
  errno = saved;
}

}  // namespace lumex
