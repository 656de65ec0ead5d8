// Fuzz target for the create side on arbitrary input files: examination
// (filter type, text analysis with the shipped dictionary beside the
// program), the transform with its verification in compressFile, and then
// extraction of what was stored. The round trip is the oracle: extraction
// must give back every byte, and a text file's transform must pass its own
// verification (a failed one is stored plainly, which hides an encoder that
// is not the decoder's inverse).
//
// Input: the file's bytes. Each input gets a fresh Transform; the coders are
// store-only (level 0), so the stored stream is the filter-type byte and the
// (transformed) bytes themselves. The two contexts take over the word tables
// of the previous input's (as the next file of a run does): the shipped
// dictionary is read once per process, every later load takes its words
// back after comparing the file's bytes. Loading itself is the dictionary
// target's subject.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "archive/files/file_operations.h"
#include "fuzz_support.h"
#include "model/model_coder.h"
#include "transform/dictionary_discovery.h"
#include "transform/filter.h"
#include "transform/word_table.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {

// The word tables of the previous input's two contexts.
WordTable& carriedWords(int k) {
  static WordTable carried[2];
  return carried[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t n = static_cast<int32_t>(size);
  static const std::string directory = dictionaryDirectory();
  Transform transform(directory);
  transform.words = std::move(carriedWords(0));

  // Create: examine, then compress into a level-0 stream.
  FILE* in = lumex_fuzz::fileWith(data, size);
  const Analysis analysis = transform.examine(in);
  FILE* archive = std::tmpfile();
  if (!archive) std::abort();
  StoredFile stored;
  {
    ModelCoder coder(ModelCoder::kCompress, archive);
    std::unique_ptr<Filter> filter = transform.makeFilter(analysis, &coder);
    FUZZ_CHECK(filter->type == analysis.kind);
    stored = compressFile(*filter, in, n);
    coder.flush();
  }
  std::fclose(in);
  FUZZ_CHECK(!transform.transformError);  // the verification decode met no invalid codeword
  FUZZ_CHECK(!stored.sizeChanged && !stored.writeFailed);

  // The stored type: a text file's transform passed its verification. An
  // empty file is stored plainly: its verification decodes no byte, so it
  // never counts the stream's bytes as read.
  std::rewind(archive);
  const int storedType = getc(archive);
  FUZZ_CHECK(storedType == stored.storedType);
  FUZZ_CHECK(storedType == (size == 0 ? 0 : static_cast<int>(analysis.kind)));

  // Extract (with a fresh Transform, as another run would) and compare.
  std::rewind(archive);
  std::string out;
  {
    Transform extracting(directory);
    extracting.words = std::move(carriedWords(1));
    ModelCoder coder(ModelCoder::kDecompress, archive);
    const FilterType kind = static_cast<FilterType>(coder.decodeByte());
    std::unique_ptr<Filter> filter = extracting.makeFilter(kind, &coder);
    filter->expectedSize = n;
    for (int32_t i = 0; i < n; i++) {
      const int c = filter->decode();
      FUZZ_CHECK(c >= 0);
      out.push_back(static_cast<char>(c));
    }
    FUZZ_CHECK(filter->decode() < 0);
    FUZZ_CHECK(!extracting.transformError);
    carriedWords(1) = std::move(extracting.words);
  }
  carriedWords(0) = std::move(transform.words);
  FUZZ_CHECK(out.size() == size && (size == 0 || std::memcmp(out.data(), data, size) == 0));
  FUZZ_CHECK(getc(archive) == EOF);  // the file's data was read exactly
  std::fclose(archive);
  return 0;
}
