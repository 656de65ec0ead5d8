// Byte order of every multi-byte number lumex writes: big-endian (most
// significant byte first) in the transformed stream, the checksum record,
// the entry metadata and the segment index alike. The only place that
// shifts bytes in or out of a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumex {

// Appends the low `bytes` bytes of v (1 to 8), most significant first.
inline void appendBigEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The number in the `bytes` bytes (0 to 8) at p, most significant first.
inline uint64_t readBigEndian(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; i++) v = (v << 8) | p[i];
  return v;
}

}  // namespace lumex
