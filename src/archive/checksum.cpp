/*
 * Hashes bytes through a 4096-byte buffer, so the library is called once per full block; streamed
 * and one-shot checksums agree for equal bytes.
 */
#include "archive/checksum.h"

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
  // add() stores at this index before checking for a full buffer, so it must restart here.
  fill_ = 0;
}

uint64_t ByteHasher::digest() {
  // Up to 4095 bytes may still wait in the buffer; adding can continue after a digest.
  drain();
  return XXH3_64bits_digest(static_cast<XXH3_state_t*>(state_));
}

uint64_t checksumOf(const void* data, size_t n) { return XXH3_64bits(data, n); }

uint64_t checksumOfStream(FILE* f) {
  ByteHasher hasher;
  int c;
  while ((c = getc(f)) != EOF) hasher.add(c);
  return hasher.digest();
}

}  // namespace lumex
