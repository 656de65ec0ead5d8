/*
 * Computes XXH3-128 over one block or over pieces fed to a ContentHasher, and writes the library's
 * two 64-bit halves as 16 bytes in a fixed order.
 */
#include "archive/format/content_checksum.h"

#include <xxhash.h>

#include "coding/numeric.h"
#include "common/byte_order.h"

namespace lumex {

namespace {

ContentChecksum bytesOf(XXH128_hash_t h) {
  std::string out;
  appendBigEndian(out, h.high64, 8);
  appendBigEndian(out, h.low64, 8);
  ContentChecksum sum;
  for (size_t i = 0; i < sum.size(); i++) sum[i] = static_cast<uint8_t>(out[i]);
  return sum;
}

}  // namespace

ContentHasher::ContentHasher() : state_(XXH3_createState()) {
  if (!state_) outOfMemory();
  XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
}

ContentHasher::~ContentHasher() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void ContentHasher::add(const uint8_t* data, size_t n) {
  // How the bytes are split into pieces does not matter: the digest equals contentChecksumOf over
  // the whole.
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), data, n);
}

ContentChecksum ContentHasher::digest() const {
  return bytesOf(XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state_)));
}

ContentChecksum contentChecksumOf(const void* data, size_t n) { return bytesOf(XXH3_128bits(data, n)); }

}  // namespace lumex
