// The 128-bit checksum of a file's bytes that a segmented index keeps for
// each file (XXH3-128, seed 0), fed a block at a time as the file is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumex {

struct ContentChecksum {
  uint64_t high = 0;
  uint64_t low = 0;
};

class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  void add(const uint8_t* data, size_t n);
  ContentChecksum digest() const;

 private:
  void* state_;
};

}  // namespace lumex
