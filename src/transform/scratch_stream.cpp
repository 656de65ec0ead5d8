/*
 * Implements a stdio stream over growing memory that moves to an unnamed file when a write would
 * end beyond the bound. fopencookie routes the stream's buffered reads, writes, seeks and close to
 * the scratch callbacks, which share one Scratch as cookie. A non-negative fd means the data is in
 * the file, otherwise it is in memory, and the move is never undone. The registry maps the FILE
 * back to its Scratch, so that error queries and truncation can reach state that stdio hides.
 */
#include "transform/scratch_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace lumex {

namespace {

struct Scratch {
  std::string folder;
  size_t bound = 0;
  uint8_t* memory = nullptr;  // malloc'd: a failed growth is an error of the stream, not the end of the run
  size_t capacity = 0;
  int fd = -1;  // the unnamed file once the data outgrew memory
  int64_t size = 0;
  int64_t position = 0;
  FILE* stream = nullptr;  // its registry key
  int firstError = 0;      // errno of the first failed write or read
};

ssize_t failed(Scratch& s) {
  // Later failures leave the first errno in place.
  if (!s.firstError) s.firstError = streamErrno(errno);
  return -1;
}

std::mutex registryLock;
std::unordered_map<FILE*, Scratch*> registry;  // for truncateScratchStream

}  // namespace

int openUnnamedFile(const std::string& folder) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These three errors are taken to mean that O_TMPFILE is not supported here; others, such as
  // EACCES, are returned at once.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string path = dir + "/.lumex-scratch-XXXXXX";
  fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

namespace {

bool writeAllAt(int fd, const uint8_t* data, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, data, n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// Moves the data from memory to the unnamed file.
bool spill(Scratch& s) {
  const int fd = openUnnamedFile(s.folder);
  if (fd < 0) return false;
  if (!writeAllAt(fd, s.memory, static_cast<size_t>(s.size), 0)) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  // The state switches after the whole copy has succeeded; on failure the data stays in memory and
  // fd stays -1.
  s.fd = fd;
  std::free(s.memory);
  s.memory = nullptr;
  s.capacity = 0;
  return true;
}

// Makes memory hold at least end bytes, the new ones zero.
bool reserve(Scratch& s, size_t end) {
  if (end <= s.capacity) return true;
  size_t capacity = s.capacity ? s.capacity : 4096;
  while (capacity < end) capacity = capacity > s.bound / 2 ? end : capacity * 2;
  void* grown = std::realloc(s.memory, capacity);
  if (!grown) {
    errno = ENOMEM;
    return false;
  }
  s.memory = static_cast<uint8_t*>(grown);
  // realloc leaves the added bytes undefined. Bytes beyond size must stay zero, because a write
  // after a seek past the end exposes the gap between.
  std::memset(s.memory + s.capacity, 0, capacity - s.capacity);
  s.capacity = capacity;
  return true;
}

ssize_t scratchWrite(void* cookie, const char* data, size_t n) {
  Scratch& s = *static_cast<Scratch*>(cookie);
  const int64_t end = s.position + static_cast<int64_t>(n);
  // Reaching the bound exactly still fits in memory. With bound 100 and position 90, a write of 10
  // bytes stays there and one of 11 spills first.
  if (s.fd < 0 && static_cast<uint64_t>(end) > s.bound && !spill(s)) return failed(s);
  if (s.fd >= 0) {
    if (!writeAllAt(s.fd, reinterpret_cast<const uint8_t*>(data), n, s.position)) return failed(s);
  } else {
    if (!reserve(s, static_cast<size_t>(end))) return failed(s);
    std::memcpy(s.memory + s.position, data, n);
  }
  s.position = end;
  if (end > s.size) s.size = end;
  return static_cast<ssize_t>(n);
}

ssize_t scratchRead(void* cookie, char* data, size_t n) {
  Scratch& s = *static_cast<Scratch*>(cookie);
  if (s.position >= s.size) return 0;
  const size_t m = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), s.size - s.position));
  if (s.fd >= 0) {
    const ssize_t r = pread(s.fd, data, m, static_cast<off_t>(s.position));
    if (r < 0) return failed(s);
    s.position += r;
    return r;
  }
  std::memcpy(data, s.memory + s.position, m);
  s.position += static_cast<int64_t>(m);
  return static_cast<ssize_t>(m);
}

int scratchSeek(void* cookie, off64_t* offset, int whence) {
  Scratch& s = *static_cast<Scratch*>(cookie);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.position : s.size;
  const int64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  // A target past size is accepted; size grows at the next write, not here.
  s.position = target;
  *offset = target;
  return 0;
}

int scratchClose(void* cookie) {
  Scratch* s = static_cast<Scratch*>(cookie);
  {
    std::lock_guard<std::mutex> lock(registryLock);
    // Erased before the delete, so that a lookup cannot return a freed Scratch.
    registry.erase(s->stream);
  }
  std::free(s->memory);
  if (s->fd >= 0) close(s->fd);
  delete s;
  return 0;
}

}  // namespace

FILE* openScratchStream(const std::string& spillFolder, size_t memoryBound) {
  Scratch* s = new (std::nothrow) Scratch;
  if (!s) {
    errno = ENOMEM;
    return nullptr;
  }
  s->folder = spillFolder;
  s->bound = memoryBound;
  const cookie_io_functions_t io = {scratchRead, scratchWrite, scratchSeek, scratchClose};
  FILE* f = fopencookie(s, "w+b", io);
  if (!f) {
    delete s;
    return nullptr;
  }
  s->stream = f;
  std::lock_guard<std::mutex> lock(registryLock);
  registry[f] = s;
  return f;
}

// The lock guards the map alone; the returned pointer holds as long as the stream stays open.
static Scratch* registered(FILE* stream) {
  std::lock_guard<std::mutex> lock(registryLock);
  auto it = registry.find(stream);
  return it == registry.end() ? nullptr : it->second;
}

int scratchStreamError(FILE* stream) {
  const bool flushed = std::fflush(stream) == 0;
  // Saved before the lookup, which could change errno.
  const int error = errno;
  if (Scratch* s = registered(stream)) {
    if (s->firstError) return s->firstError;
  }
  if (!flushed) return streamErrno(error);
  return std::ferror(stream) ? streamErrno(0) : 0;
}

bool truncateScratchStream(FILE* stream, int64_t length) {
  // Bytes still in the stdio buffer must reach scratchWrite first, or size would be out of date
  // and a later flush would write them after the cut.
  if (std::fflush(stream) != 0) return false;
  Scratch* s = registered(stream);
  if (!s) return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
  if (length < s->size) {
    if (s->fd >= 0 && ftruncate(s->fd, static_cast<off_t>(length)) != 0) return false;
    // Restores the zeros beyond size: after a cut from 100 to 40 bytes, a write at 60 must leave
    // bytes 40 to 59 reading as zero.
    if (s->fd < 0) std::memset(s->memory + length, 0, static_cast<size_t>(s->size - length));
    s->size = length;
  }
  return true;
}

}  // namespace lumex
