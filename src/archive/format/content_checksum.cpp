#include "archive/format/content_checksum.h"

#include <xxhash.h>

#include "coding/numeric.h"

namespace lumex {

namespace {

ContentChecksum fromHash(XXH128_hash_t h) { return {h.high64, h.low64}; }

}  // namespace

ContentHasher::ContentHasher() : state_(XXH3_createState()) {
  if (!state_) outOfMemory();
  XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
}

ContentHasher::~ContentHasher() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void ContentHasher::add(const uint8_t* data, size_t n) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), data, n);
}

ContentChecksum ContentHasher::digest() const {
  return fromHash(XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state_)));
}

ContentChecksum contentChecksumOf(const void* data, size_t n) { return fromHash(XXH3_128bits(data, n)); }

}  // namespace lumex
