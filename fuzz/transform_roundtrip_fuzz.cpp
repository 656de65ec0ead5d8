// Fuzz target for the create side on arbitrary input files: examination
// (filter type, text analysis with the shipped dictionary beside the
// program), the transform with its verification in compressFile, and then
// extraction of what was stored. The round trip is the oracle: extraction
// must give back every byte, and a text file's transform must pass its own
// verification (a failed one is stored plainly, which hides an encoder that
// is not the decoder's inverse).
//
// Input: the file's bytes. Runs at level 0, so the stored stream is the
// filter-type byte and the (transformed) bytes themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archive/file_operations.h"
#include "archive/filter.h"
#include "coding/arithmetic_coder.h"
#include "coding/model_state.h"
#include "fuzz_support.h"
#include "transform/filter_factory.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = lumex_fuzz::freshDir() + "input.txt";
  lumex_fuzz::writeFileOrDie(path, data, size);
  const int32_t n = static_cast<int32_t>(size);
  modelState.level = 0;
  WordTransform& wt = wordTransform;
  wt.transformError = false;

  // Create: examine, then compress into a level-0 stream.
  createFilter(path.c_str(), nullptr);
  const int32_t examined = wt.filterType;
  FILE* archive = std::tmpfile();
  if (!archive) std::abort();
  {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) std::abort();
    ArithmeticCoder coder(ArithmeticCoder::kCompress, archive);
    std::unique_ptr<Filter> filter(createFilter(path.c_str(), &coder));
    FUZZ_CHECK(wt.filterType == examined);
    compressFile(*filter, in, n);
    coder.flush();
    std::fclose(in);
  }
  FUZZ_CHECK(!wt.transformError);  // the verification decode met no invalid codeword

  // The stored type: a text file's transform passed its verification. An
  // empty file is stored plainly: its verification decodes no byte, so it
  // never counts the stream's bytes as read.
  std::rewind(archive);
  const int stored = getc(archive);
  FUZZ_CHECK(stored == (size == 0 ? 0 : examined));

  // Extract and compare.
  std::rewind(archive);
  std::string out;
  {
    ArithmeticCoder coder(ArithmeticCoder::kDecompress, archive);
    wt.filterType = coder.decodeByte();
    std::unique_ptr<Filter> filter(createFilter(nullptr, &coder));
    filter->expectedSize = n;
    for (int32_t i = 0; i < n; i++) {
      const int c = filter->decode();
      FUZZ_CHECK(c >= 0);
      out.push_back(static_cast<char>(c));
    }
    FUZZ_CHECK(filter->decode() < 0);
  }
  FUZZ_CHECK(out.size() == size && (size == 0 || std::memcmp(out.data(), data, size) == 0));
  FUZZ_CHECK(getc(archive) == EOF);  // the file's data was read exactly
  std::fclose(archive);
  wt.decoderPhase = 0;
  return 0;
}
