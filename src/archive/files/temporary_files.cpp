#include "archive/files/temporary_files.h"

#include "lumex.h"
#include "transform/scratch_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace lumex {

namespace {

// Room for the temporary files of many runs at once (each has at most two).
constexpr int kSlots = 64;

// A slot is taken under the lock; its path is written before its flag is
// raised and the flag is lowered before the slot is given back, so a
// signal handler, which reads only the flags and the paths, never sees half
// a path. The flags are lock-free atomics, safe to read in a handler.
char watchedPath[kSlots][PATH_MAX];
std::atomic<int> watched[kSlots];
bool taken[kSlots];  // guarded by slotLock
std::mutex slotLock;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flags");

std::string directoryOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The number written at text[from, to) as std::to_string writes a process
// number (no sign, no leading zero); 0 when it is not one.
pid_t numberAt(const std::string& text, size_t from, size_t to) {
  if (from >= to || to - from > 9 || text[from] == '0') return 0;
  pid_t n = 0;
  for (size_t i = from; i < to; i++) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// The process number of "PID" or "PID-N" (N a number too) at text[from..),
// 0 when what follows from is not that exactly; with counted, N must be
// there.
pid_t ownerAt(const std::string& text, size_t from, bool counted) {
  const size_t dash = text.find('-', from);
  if (dash == std::string::npos) return counted ? 0 : numberAt(text, from, text.size());
  // The counter starts at 0, so a lone "0" is a number here.
  const bool count = (dash + 2 == text.size() && text[dash + 1] == '0') || numberAt(text, dash + 1, text.size()) > 0;
  return count ? numberAt(text, from, dash) : 0;
}

// The process of an entry "FINAL.tmp-PID[-N]" or "lumex.tmp-PID[-N]".
pid_t archiveTemporaryOwner(const std::string& entry, const std::string& leaf) {
  for (const std::string& stem : {leaf + ".tmp-", std::string("lumex.tmp-")}) {
    if (entry.size() > stem.size() && entry.compare(0, stem.size(), stem) == 0) {
      return ownerAt(entry, stem.size(), false);
    }
  }
  return 0;
}

// The process of an entry ".NAME.lumex-PID-N".
pid_t extractionTemporaryOwner(const std::string& entry) {
  const size_t mark = entry.rfind(".lumex-");
  if (entry[0] != '.' || mark == std::string::npos || mark < 2) return 0;
  return ownerAt(entry, mark + 7, true);
}

// Removes each entry of the folder whose owner (ownerOf: 0 for an entry
// that is no temporary of this program) is gone, if it is a regular file
// of this user.
void removeAbandoned(int folder, const std::function<pid_t(const std::string&)>& ownerOf) {
  const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) close(copy);
    return;
  }
  std::vector<std::string> abandoned;
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    const pid_t owner = ownerOf(entry);
    // EPERM: a process of another user is alive under that number.
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid()) {
      abandoned.push_back(entry);
    }
  }
  closedir(dir);
  for (const std::string& entry : abandoned) unlinkat(folder, entry.c_str(), 0);
}

}  // namespace

void removeAbandonedArchiveTemporaries(const std::string& finalName) {
  const std::string folder = directoryOf(finalName);
  const std::string leaf = finalName.substr(folder.size());
  if (leaf.empty()) return;
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  removeAbandoned(fd, [&leaf](const std::string& entry) { return archiveTemporaryOwner(entry, leaf); });
  close(fd);
}

void removeAbandonedExtractionTemporaries(int folder) {
  static std::mutex lock;
  static std::set<std::pair<dev_t, ino_t>> done;
  struct stat st;
  if (fstat(folder, &st) != 0) return;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!done.insert({st.st_dev, st.st_ino}).second) return;
  }
  removeAbandoned(folder, extractionTemporaryOwner);
}

// Only async-signal-safe calls: the flags are lock-free atomics and the
// paths are complete whenever their flag is up.
void removeTemporaryFiles() {
  for (int i = 0; i < kSlots; i++) {
    if (watched[i].exchange(0)) unlink(watchedPath[i]);
  }
}

TemporaryFileWatch::TemporaryFileWatch(const std::string& path) {
  if (path.size() >= sizeof(watchedPath[0])) return;
  {
    std::lock_guard<std::mutex> lock(slotLock);
    for (int i = 0; i < kSlots && slot_ < 0; i++) {
      if (!taken[i]) {
        taken[i] = true;
        slot_ = i;
      }
    }
  }
  if (slot_ < 0) return;
  std::memcpy(watchedPath[slot_], path.c_str(), path.size() + 1);
  watched[slot_].store(1);
}

TemporaryFileWatch& TemporaryFileWatch::operator=(TemporaryFileWatch&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void TemporaryFileWatch::release() {
  if (slot_ < 0) return;
  watched[slot_].store(0);
  std::lock_guard<std::mutex> lock(slotLock);
  taken[slot_] = false;
  slot_ = -1;
}

FILE* createTemporaryBeside(const std::string& finalName, std::string& temporaryPath) {
  removeAbandonedArchiveTemporaries(finalName);
  const std::string pid = std::to_string(static_cast<long>(getpid()));
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string suffix = ".tmp-" + pid + (attempt ? "-" + std::to_string(attempt) : std::string());
    temporaryPath = finalName + suffix;
    int fd = open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENAMETOOLONG) {  // a long final name: a short one in the same directory
      temporaryPath = directoryOf(finalName) + "lumex" + suffix;
      fd = open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* f = fdopen(fd, "w+b");
    if (!f) {
      const int saved = errno;
      close(fd);
      unlink(temporaryPath.c_str());
      errno = saved;
    }
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

int createUnnamedBeside(const std::string& finalName) { return openUnnamedFile(directoryOf(finalName)); }

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool renameWithoutReplacing(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the no-replace rename: a new link fails with
  // EEXIST just the same when the name is taken, and never replaces.
  if (linkat(folder, from, folder, to, 0) != 0) return false;
  unlinkat(folder, from, 0);
  return true;
}

bool renameWithoutReplacing(const std::string& temporaryPath, const std::string& finalName) {
  return renameWithoutReplacing(AT_FDCWD, temporaryPath.c_str(), finalName.c_str());
}

}  // namespace lumex
