#include "archive/format/content_checksum.h"

#include <xxhash.h>

#include "coding/numeric.h"

namespace lumex {

ContentHasher::ContentHasher() : state_(XXH3_createState()) {
  if (!state_) outOfMemory();
  XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
}

ContentHasher::~ContentHasher() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void ContentHasher::add(const uint8_t* data, size_t n) {
  if (n > 0) XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), data, n);
}

ContentChecksum ContentHasher::digest() const {
  const XXH128_hash_t h = XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state_));
  return {h.high64, h.low64};
}

}  // namespace lumex
