// 64-bit checksums (XXH3-64 of the xxHash library) of byte streams fed one
// byte at a time, as the archive's files, the training bytes and the
// dictionary files are read.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

class ByteHasher {
 public:
  ByteHasher();
  ~ByteHasher();
  ByteHasher(const ByteHasher&) = delete;
  ByteHasher& operator=(const ByteHasher&) = delete;

  void add(int byte) {
    buffer_[fill_++] = static_cast<uint8_t>(byte);
    if (fill_ == sizeof(buffer_)) drain();
  }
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
