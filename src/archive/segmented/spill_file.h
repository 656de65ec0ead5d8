// Room out of memory for segments coded ahead of their turn: an unnamed
// file beside the archive (it vanishes with the run, however the run
// ends), made on the first use. Threads may put blocks at once, each at a
// place of its own; a block taken back gives its room to the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumex {

class SpillFile {
 public:
  explicit SpillFile(std::string beside) : beside_(std::move(beside)) {}
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Writes the parts one after the other as one block; its place in at.
  // False, with errno set, when the file cannot be made or written.
  bool put(const std::vector<const std::vector<uint8_t>*>& parts, uint64_t& at);
  // Reads n bytes of a block from at into out; false with errno set.
  bool read(uint64_t at, uint8_t* out, size_t n) const;
  // The room of n bytes from at is not needed any more.
  void release(uint64_t at, uint64_t n) const;

 private:
  std::string beside_;
  std::mutex mutex_;
  int fd_ = -1;
  uint64_t end_ = 0;
};

}  // namespace lumex
