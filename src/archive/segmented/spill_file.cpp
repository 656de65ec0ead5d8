/*
 * Keeps blocks of bytes in one unnamed file until they are read back or released. put() reserves a
 * range under the mutex and writes it after unlocking, so several threads can write at once
 * without overlapping. read() and release() take the position that put() gave.
 */
#include "archive/segmented/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "archive/files/temporary_files.h"
#include "archive/segmented/segment_io.h"

namespace lumex {

using namespace segmented;

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

bool SpillFile::put(const std::vector<const std::vector<uint8_t>*>& parts, uint64_t& at) {
  uint64_t n = 0;
  for (const std::vector<uint8_t>* p : parts) n += p->size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
      fd_ = createUnnamedBeside(beside_);
      if (fd_ < 0) return false;
    }
    // Reserved before the write, so a write that fails leaves its range unused.
    at = end_;
    end_ += n;
  }
  uint64_t offset = at;
  for (const std::vector<uint8_t>* p : parts) {
    if (!writeAt(fd_, offset, p->data(), p->size())) return false;
    offset += p->size();
  }
  return true;
}

bool SpillFile::read(uint64_t at, uint8_t* out, size_t n) const { return readAt(fd_, at, out, n); }

void SpillFile::release(uint64_t at, uint64_t n) const {
  // Where holes cannot be punched the file only keeps its room until the
  // run ends.
  if (n > 0) fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n));
}

}  // namespace lumex
