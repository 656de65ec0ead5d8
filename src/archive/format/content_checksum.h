// The 128-bit checksum of a stored file's whole bytes (XXH3-128, seed 0),
// kept per file in a grown segmented archive's index, so that a later
// addition can tell a file it already holds without decoding anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumex {

// Big-endian: the high 64 bits, then the low. All zero: not known (a file
// an earlier version of the index stored, carried over by an addition).
using ContentChecksum = std::array<uint8_t, 16>;

class ContentHasher {
 public:
  // Memory for the state that cannot be had ends the run as out of memory.
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void add(const uint8_t* data, size_t n);
  ContentChecksum digest() const;

 private:
  void* state_;
};

ContentChecksum contentChecksumOf(const void* data, size_t n);

}  // namespace lumex
