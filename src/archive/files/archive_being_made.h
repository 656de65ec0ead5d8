// The one finisher of a created archive, single-stream or segmented: it is
// written under a temporary name beside its final one (watched, so that an
// interrupt removes it), then flushed, synced, closed and given its name,
// never replacing a file that appeared there meanwhile. Until then, and
// whatever ends the run, nothing is left behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/files/temporary_files.h"

namespace lumex {

class ArchiveBeingMade {
 public:
  ArchiveBeingMade() = default;
  // Closes the stream and removes the temporary file unless it was named.
  ~ArchiveBeingMade();
  ArchiveBeingMade(const ArchiveBeingMade&) = delete;
  ArchiveBeingMade& operator=(const ArchiveBeingMade&) = delete;

  // The temporary file beside name, open for reading and writing; false
  // with errno set when it cannot be made.
  bool create(const std::string& name);
  // Null before create() and after finish() or abandon().
  FILE* file() const { return file_; }
  bool write(const void* data, size_t n) { return std::fwrite(data, 1, n, file_) == n; }

  // Makes finish() replace the file of the final name (an addition that
  // turns a single-stream archive into a container), giving the archive
  // that file's permission bits, and sync the folder after the rename.
  void replaceOnFinish(unsigned mode);

  // Flushes, syncs, closes and names the archive; its size in *size. False
  // when that fails: failure() then says why.
  bool finish(uint64_t* size);
  // Closes and removes the temporary file now.
  void abandon();
  // Why finish() failed, or the last write: "NAME: REASON", the reason
  // being the system's (errno) or a file of the name that appeared.
  std::string failure() const;

 private:
  bool fail();

  std::string name_, path_;
  FILE* file_ = nullptr;
  bool named_ = false;
  bool nameTaken_ = false;
  bool replace_ = false;
  unsigned mode_ = 0;
  int error_ = 0;
  TemporaryFileWatch watch_;
};

}  // namespace lumex
