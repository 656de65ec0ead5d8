// libFuzzer target for the transform decoder, built with the other fuzz
// targets (fuzz/README.md). The shipped dictionary lies beside the program
// (the build directory), so streams that name "_eng" load it as in a real
// extraction.
//
// The first input byte chooses how the rest reaches the decoder:
//   0: a whole stream in an attached file (the compress side);
//   1: the same stream behind a level-0 coder (the extract side), with the
//      length field kept within a little of the input's size so that a copy
//      stays short;
//   2: a body decoded with a small dictionary loaded once (pair 0 ASCII,
//      pair 1 Latin-1), so that codewords name real words; the second byte
//      sets foldUtf8 and, now and then, a charset pair that does not exist;
//   3: a body decoded with the shipped dictionary, loaded once, the second
//      byte as in mode 2.
// Modes 0 and 1 decode with a fresh Transform per input (which loads the
// dictionaries a stream names); modes 2 and 3 keep one Transform each with
// its tables loaded, and clear its error flag for every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "model/model_coder.h"
#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/transform_options.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {

// Decodes until -1, at most limit bytes; the limit is generous enough that
// hitting it means the decoder did not come to an end.
void drain(Filter& filter, size_t limit) {
  for (size_t i = 0; i < limit; i++) {
    if (filter.decode() < 0) return;
  }
  std::fprintf(stderr, "decoder did not end within %zu bytes\n", limit);
  std::abort();
}

std::string testDictionaryPath;

void removeTestDictionary() {
  if (!testDictionaryPath.empty()) std::remove(testDictionaryPath.c_str());
}

// The transform of mode 2: the test dictionary is written and loaded once.
Transform* testDictionaryTransform() {
  static std::unique_ptr<Transform> transform;
  static bool tried = false;
  if (tried) return transform.get();
  tried = true;
  std::string text = "9\nABCDEFGHIJKLMNOPQRSTUVWXYZ\nabcdefghijklmnopqrstuvwxyz\n";
  std::string upper, lower;
  for (int i = 0; i < 26; i++) {
    upper.push_back(static_cast<char>(0xC0 + i));
    lower.push_back(static_cast<char>(0xE0 + i));
  }
  text += upper + "\n" + lower + "\n\n\n\n\n\n\n\n\n";
  for (const char* w : {"the", "word", "of", "day", "abc", "def", "and", "question", "ground", ""}) {
    text += std::string(w) + "\n";
  }
  testDictionaryPath = lumex_fuzz::processScratchDir() + "test-dictionary.dic";
  lumex_fuzz::writeFileOrDie(testDictionaryPath, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::atexit(removeTestDictionary);
  transform = std::make_unique<Transform>(lumex_fuzz::processScratchDir());
  static const int32_t kNoCounts[256] = {};
  if (!loadEncoderDictionaries(*transform, testDictionaryPath.c_str(), nullptr, kDefaultOptions, kNoCounts)) {
    transform.reset();
  }
  return transform.get();
}

// The transform of mode 3: the shipped dictionary, loaded once.
Transform* shippedDictionaryTransform() {
  static std::unique_ptr<Transform> transform;
  static bool tried = false;
  if (tried) return transform.get();
  tried = true;
  transform = std::make_unique<Transform>(dictionaryDirectory());
  const std::string path = transform->directory() + "temp_VOKA_dict_eng.dic";
  if (!loadDecoderDictionaries(*transform, path.c_str(), nullptr, kDefaultOptions)) transform.reset();
  return transform.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 4;
  data++;
  size--;
  const size_t limit = 1024 * (size + 16);

  if (mode == 0) {
    Transform transform(dictionaryDirectory());
    FILE* t = lumex_fuzz::fileWith(data, size);
    {
      WordFilter filter(transform, FilterType::kText, nullptr);
      filter.tempFile = t;
      drain(filter, limit);
    }
    std::fclose(t);
    return 0;
  }

  if (mode == 1) {
    std::string stream(reinterpret_cast<const char*>(data), size);
    if (stream.size() < 4) stream.resize(4);
    uint32_t length = 0;
    for (int k = 0; k < 4; k++) length = (length << 8) | static_cast<uint8_t>(stream[static_cast<size_t>(k)]);
    if (length > stream.size() + 64 && length < 0x80000000u) {
      length = static_cast<uint32_t>(length % (stream.size() + 64));
      for (int k = 0; k < 4; k++) stream[static_cast<size_t>(k)] = static_cast<char>(length >> (24 - 8 * k));
    }
    FILE* a = lumex_fuzz::fileWith(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    {
      Transform transform(dictionaryDirectory());
      ModelCoder coder(ModelCoder::kDecompress, a);  // stores, as level 0
      std::unique_ptr<Filter> filter = transform.makeFilter(FilterType::kText, &coder);
      drain(*filter, limit);
    }
    std::fclose(a);
    return 0;
  }

  // modes 2 and 3: a body with the test or the shipped dictionary.
  if (size < 1) return 0;
  Transform* transform = mode == 2 ? testDictionaryTransform() : shippedDictionaryTransform();
  if (!transform) std::abort();  // the dictionary beside the program is missing
  const uint8_t control = data[0];
  data++;
  size--;
  transform->transformError = false;
  const int32_t options = (control & 1) ? (kDefaultOptions | kFoldUtf8) : (kDefaultOptions & ~kFoldUtf8);
  const int row = (control >> 1) & 7;
  transform->charsets.charsetRow = row < 2 ? row : (row == 7 ? static_cast<int32_t>(control) * 37 - 4000 : 0);
  FILE* t = lumex_fuzz::fileWith(data, size);
  {
    WordFilter filter(*transform, FilterType::kText, nullptr);
    filter.attachBody(t, options);
    drain(filter, limit);
  }
  std::fclose(t);
  return 0;
}
