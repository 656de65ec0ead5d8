// libFuzzer target for the transform decoder. Not part of the default build;
// build it with clang from the repository root, for example:
//
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/transform_decoder_fuzz.cpp \
//     $(ls src/*/*.cpp src/*/*/*.cpp | grep -v archive/main.cpp) \
//     -o transform_decoder_fuzz
//   ./transform_decoder_fuzz -max_len=4096 -runs=200000
//
// The first input byte chooses how the rest reaches the decoder:
//   0: a whole stream in an attached temporary file (the compress side);
//   1: the same stream behind a level-0 coder (the extract side), with the
//      length field kept within a little of the input's size so that a copy
//      stays short;
//   2: a body decoded with a small dictionary loaded once at start-up (pair
//      0 ASCII, pair 1 Latin-1), so that codewords name real words; the
//      second byte sets foldUtf8 and, now and then, a charset pair that does
//      not exist.
// Modes 0 and 1 decode with a fresh transform context for every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "model/model_coder.h"
#include "transform/dictionary_loader.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {

FILE* fileWith(const uint8_t* data, size_t size) {
  FILE* f = std::tmpfile();
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::rewind(f);
  return f;
}

// Decodes until -1, at most limit bytes; the limit is generous enough that
// hitting it means the decoder did not come to an end.
void drain(Filter& filter, size_t limit) {
  for (size_t i = 0; i < limit; i++) {
    if (filter.decode() < 0) return;
  }
  std::abort();
}

std::string dictionaryPath;

void removeDictionary() {
  if (!dictionaryPath.empty()) std::remove(dictionaryPath.c_str());
}

// The transform of mode 2: the test dictionary is written and loaded once;
// every input then decodes against the same tables.
Transform* dictionaryTransform() {
  static std::unique_ptr<Transform> transform;
  if (transform) return transform.get();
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
  char path[] = "/tmp/lumex-fuzz-dict-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  dictionaryPath = path;
  std::atexit(removeDictionary);
  transform = std::make_unique<Transform>("/tmp/");
  static const int32_t kNoCounts[256] = {};
  if (!loadEncoderDictionaries(*transform, path, nullptr, kDefaultOptions, kNoCounts)) {
    transform.reset();
    return nullptr;
  }
  return transform.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 3;
  data++;
  size--;
  const size_t limit = 1024 * (size + 16);

  if (mode == 0) {
    Transform transform("/tmp/lumex-fuzz-no-dictionaries/");
    FILE* t = fileWith(data, size);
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
    FILE* a = fileWith(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    {
      Transform transform("/tmp/lumex-fuzz-no-dictionaries/");
      ModelCoder coder(ModelCoder::kDecompress, a);  // stores, as level 0
      std::unique_ptr<Filter> filter = transform.makeFilter(FilterType::kText, &coder);
      drain(*filter, limit);
    }
    std::fclose(a);
    return 0;
  }

  // mode 2: a body with the test dictionary.
  if (size < 1) return 0;
  Transform* transform = dictionaryTransform();
  if (!transform) return 0;
  const uint8_t control = data[0];
  data++;
  size--;
  transform->transformError = false;
  const int32_t options = (control & 1) ? (kDefaultOptions | kFoldUtf8) : (kDefaultOptions & ~kFoldUtf8);
  const int row = (control >> 1) & 7;
  transform->charsets.charsetRow = row < 2 ? row : (row == 7 ? static_cast<int32_t>(control) * 37 - 4000 : 0);
  FILE* t = fileWith(data, size);
  {
    WordFilter filter(*transform, FilterType::kText, nullptr);
    filter.attachBody(t, options);
    drain(filter, limit);
  }
  std::fclose(t);
  return 0;
}
