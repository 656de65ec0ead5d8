// The filter factory: examines a file (filter type, text analysis) and
// builds the Filter that prepares its bytes for coding.
#include "transform/filter_factory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "archive/archive_header.h"
#include "transform/dictionary_discovery.h"
#include "transform/text_analysis.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

void examineFile(const char* name) {
  WordTransform& t = wordTransform;
  t.filterType = 0;
  FILE* f = openForReading(name);
  if (!f) return;
  int a = getc(f);
  int b = getc(f);
  if (a == 'M' && b == 'Z') {
    t.filterType = 2;
  } else {
    t.transformOptions = kDefaultOptions;
    t.partialBase = 5;
    if (t.probeIndex.empty()) discoverDictionaries(kDictionaryPattern, dictionaryDirectory());
    t.transformOptions = analyzeSample(f, kSampleBlockLength, kSampleBlockCount);
    t.filterType = 4;
  }
  std::fclose(f);
}

[[noreturn]] void outOfMemory() {
  std::fprintf(stderr, "Out of memory\n");
  std::exit(1);
}

}  // namespace

Filter* createFilter(const char* name, ModelCoder* coder) {
  if (name) examineFile(name);
  if (!coder) return nullptr;
  if (wordTransform.filterType == 3 || wordTransform.filterType == 4) {
    WordFilter* filter = new (std::nothrow) WordFilter(coder);
    if (!filter) outOfMemory();
    wordTransform.decoderPhase = 0;
    wordTransform.activeWordFilter = filter;
    return filter;
  }
  Filter* filter = new (std::nothrow) PlainFilter(coder);
  if (!filter) outOfMemory();
  return filter;
}

}  // namespace lumex
