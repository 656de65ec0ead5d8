// 128-bit checksums of whole files (XXH3-128 of the xxHash library, seed
// 0): the content checksum a segmented archive's index keeps per file, by
// which a create finds the files whose bytes repeat an earlier one and a
// reader checks each file it restores, a reference included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumex {

struct ContentChecksum {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const ContentChecksum& o) const { return high == o.high && low == o.low; }
  bool operator!=(const ContentChecksum& o) const { return !(*this == o); }
  bool operator<(const ContentChecksum& o) const { return high != o.high ? high < o.high : low < o.low; }
};

// Fed a block at a time, in the file's order.
class ContentHasher {
 public:
  // Memory for the state that cannot be had ends the run as out of memory
  // (std::bad_alloc).
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void add(const uint8_t* data, size_t n);
  // The checksum of every byte added so far.
  ContentChecksum digest() const;

 private:
  void* state_;
};

ContentChecksum contentChecksumOf(const void* data, size_t n);

}  // namespace lumex
