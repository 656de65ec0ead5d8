#include "archive/files/temporary_files.h"

#include "lumex.h"
#include "transform/scratch_stream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <stdio.h>
#include <unistd.h>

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

}  // namespace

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
