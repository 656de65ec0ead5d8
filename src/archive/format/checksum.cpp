/*
 * Gathers single bytes in a small buffer and passes them on to a streaming XXH3-64 state, so that
 * not every byte costs a library call.
 */
#include "archive/format/checksum.h"

#include <xxhash.h>

#include "coding/numeric.h"

namespace lumex {

ByteHasher::ByteHasher() : state_(XXH3_createState()) {
  if (!state_) outOfMemory();
  XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

ByteHasher::~ByteHasher() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void ByteHasher::drain() {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), buffer_, fill_);
  fill_ = 0;
}

void ByteHasher::add(const uint8_t* data, size_t n) {
  // Bytes waiting in the buffer were added earlier, so they must enter the state before this block
  // does.
  drain();
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), data, n);
}

uint64_t ByteHasher::digest() {
  // Draining does not end the stream: more bytes may be added after a digest.
  drain();
  return XXH3_64bits_digest(static_cast<XXH3_state_t*>(state_));
}

uint64_t checksumOf(const void* data, size_t n) { return XXH3_64bits(data, n); }

uint64_t checksumOfStream(FILE* f) {
  ByteHasher hasher;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) hasher.add(buffer, n);
  return hasher.digest();
}

}  // namespace lumex
