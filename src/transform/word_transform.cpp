// The process-wide transform state and its release at program exit.
#include "transform/word_transform.h"

#include <cstdlib>

#include "transform/dictionary_loader.h"

namespace lumex {

WordTransform wordTransform;
const int32_t kNoLetters[256] = {};

void releaseWordTransform() {
  WordTransform& t = wordTransform;
  freeWordTable();
  std::free(t.wordHash);
  t.wordHash = nullptr;
  for (int32_t i = 0; i < t.dictionaryCount && i < kMaxDictionaries; ++i) {
    t.dictionaryNames[i].clear();
    t.dictionaryNames[i].shrink_to_fit();
  }
  t.probeIndex.clear();
}

namespace {

// Registered right after wordTransform is constructed (same translation
// unit), so it runs before the object is destroyed.
const int exitHandlerRegistered = std::atexit(releaseWordTransform);

}  // namespace

}  // namespace lumex
