// 64-bit checksums (XXH3-64 of the xxHash library, seed 0) of byte streams
// fed a byte or a block at a time, as the archive's files, the training
// bytes, the dictionary files, the pieces of a segmented file and the
// cache's snapshots are read: the one streaming checksum of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lumex {

class ByteHasher {
 public:
  // Memory for the state that cannot be had ends the run as out of memory
  // (std::bad_alloc).
  ByteHasher();
  ~ByteHasher();
  ByteHasher(const ByteHasher&) = delete;
  ByteHasher& operator=(const ByteHasher&) = delete;

  void add(int byte) {
    buffer_[fill_++] = static_cast<uint8_t>(byte);
    if (fill_ == sizeof(buffer_)) drain();
  }
  void add(const uint8_t* data, size_t n);
  // The checksum of every byte added so far.
  uint64_t digest();

 private:
  void drain();

  void* state_;
  uint8_t buffer_[4096];
  unsigned fill_ = 0;
};

// The checksum of a whole block of bytes.
uint64_t checksumOf(const void* data, size_t n);

// The checksum of a stream's bytes from its current position to its end.
uint64_t checksumOfStream(FILE* f);

}  // namespace lumex
