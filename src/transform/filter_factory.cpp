// The filter factory: examines a file (filter type, text analysis) and
// builds the Filter that prepares its bytes for coding.
#include <cerrno>
#include <memory>

#include "transform/dictionary_discovery.h"
#include "transform/scratch_stream.h"
#include "transform/text_analysis.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

namespace lumex {

Analysis Transform::examine(FILE* f) {
  Analysis a = previous_;
  a.kind = FilterType::kPlain;
  if (!f) return a;
  const int first = getc(f);
  const int second = getc(f);
  if (std::ferror(f)) {
    a.readError = streamErrno(errno);
    return a;
  }
  std::rewind(f);
  if (first == 'M' && second == 'Z') {
    a.kind = FilterType::kExecutable;
    return a;
  }
  // Discovery runs on the first text file, and again while it finds no words.
  if (discovered.probeIndex.empty()) discoverDictionaries(discovered, charsets, kDictionaryPattern, directory_);
  a = analyzeSample(f, discovered, charsets, previousShortDictionaryIndex);
  previousShortDictionaryIndex = a.shortDictionaryIndex;
  previous_ = a;
  return a;
}

std::unique_ptr<Filter> Transform::makeFilter(const Analysis& analysis, ModelCoder* source) {
  std::unique_ptr<Filter> f;
  if (usesWordTransform(analysis.kind)) {
    f = std::make_unique<WordFilter>(*this, analysis.kind, source, analysis);
  } else {
    f = std::make_unique<PlainFilter>(analysis.kind, source);
  }
  f->scratchFolder = scratchFolder;
  f->scratchMemoryBound = scratchMemoryBound;
  return f;
}

std::unique_ptr<Filter> Transform::makeFilter(FilterType kind, ModelCoder* source) {
  std::unique_ptr<Filter> f;
  if (usesWordTransform(kind)) {
    f = std::make_unique<WordFilter>(*this, kind, source);
  } else {
    f = std::make_unique<PlainFilter>(kind, source);
  }
  f->scratchFolder = scratchFolder;
  f->scratchMemoryBound = scratchMemoryBound;
  return f;
}

}  // namespace lumex
